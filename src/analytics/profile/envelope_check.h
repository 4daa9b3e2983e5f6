#pragma once
// The checks every analytics record read back from the state file must pass
// before it may be uploaded, and the e-mail check that gates a profile record.
// Each answers yes or no; none logs or says why.

#include <string_view>

#include "analytics/queue_envelope.h"
#include "common/json.h"

namespace quendle::analytics::profile {

// 3 to 254 bytes, exactly one "@" with text on both sides, no White_Space and
// no control character (Cc). Nothing else is examined.
bool valid_email(std::string_view text);

// A string in one of the contract's four UUID forms, of any version.
bool uuid(const SortedJson& value);

// A distinct id: "anon:" + a UUID of any form and version, or "tamselflow:" +
// 1 to 128 bytes of ASCII letters, digits, "_" and "-".
bool identity(std::string_view text);

// A string that is empty or already a clean campaign value (a profile record
// carries the empty text for each campaign key the account lacks).
bool utm_value(const SortedJson& value);

// Whether a restored envelope may be uploaded: its uuid, distinct id and RFC
// 3339 timestamp, then for "$identify" the identify members, and for every
// other event the common properties by their rules and the rest by the contract.
bool valid_envelope(const queue::Envelope& envelope);

}  // namespace quendle::analytics::profile
