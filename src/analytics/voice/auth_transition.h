#pragma once
// Closing the dictations of an account that is no longer signed in.

#include <string_view>

#include "analytics/voice/trackers.h"

namespace quendle::analytics::voice {

// Closes every open dictation tracker of the current analytics owner with the
// error `code`: as "error" for "unauthorized" (a rejected session), as
// "canceled" for anything else ("account_changed"). Trackers of other owners
// and finished ones produce nothing; without a service nothing happens.
void finish_for_auth_transition(std::string_view code, const VoiceSeams& seams = {});

}  // namespace quendle::analytics::voice
