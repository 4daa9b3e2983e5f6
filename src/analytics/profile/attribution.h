#pragma once
// The campaign attribution of an account: the utm values of the sign-in
// callback, sorted into the campaign that first brought the user ("first")
// and the campaign of this sign-in ("latest"), and cleaned so that only short
// plain words reach the analytics records.
//
// Objects are written with their keys in sorted order, like every generic
// JSON object of the analytics records.

#include <array>
#include <string_view>

#include "common/json.h"
#include "common/url.h"

namespace quendle::analytics::profile {

// The five campaign keys, in the order cleaning visits them.
inline constexpr std::array<std::string_view, 5> kCampaignKeys = {
    "utm_source", "utm_medium", "utm_campaign", "utm_content", "utm_term"};

bool is_campaign_key(std::string_view key);

// Trimmed of White_Space, 1 to 100 UTF-8 bytes, and only letters (Alphabetic),
// numbers (Nd, Nl, No), space, ".", "_" and "-".
bool is_clean_campaign_value(std::string_view value);

// The clean campaign values among the value's members (a string under a
// campaign key, trimmed); an empty object for anything that is not an object.
Json clean_utm(const Json& value);

// {"first": clean_utm(first), "latest": clean_utm(latest)}: always both
// members, whatever the value holds.
Json clean_attribution(const Json& value);

// The attribution of a sign-in callback's decoded query pairs: "first_" +
// key goes to "first", a campaign key itself to "latest", a later pair of the
// same name replacing an earlier one; then cleaned.
Json callback_attribution(const FormPairs& query);

}  // namespace quendle::analytics::profile
