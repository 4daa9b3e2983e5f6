#pragma once
// Closing the dictations of an account that is no longer signed in.

#include <string_view>

namespace quendle::analytics::voice {

// Closes every open dictation tracker of the current analytics owner with the
// error `code` ("account_changed" on an account change, "unauthorized" on a
// rejected session). Trackers open only while the analytics service runs;
// without it there is nothing to close.
void finish_for_auth_transition(std::string_view code);

}  // namespace quendle::analytics::voice
