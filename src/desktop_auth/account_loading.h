#pragma once
// Loading the signed-in account from the service, made sure to belong to the
// session that is stored when the answer arrives.

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"
#include "desktop_auth/account.h"
#include "desktop_auth/error.h"
#include "desktop_auth/profile.h"

namespace quendle::desktop_auth {

inline constexpr std::chrono::milliseconds kAccountTimeLimit{15'000};

// One GET of the account endpoint with the token; the normalised account.
Result<DesktopAccount, DesktopAuthCommandError> request_account(const DesktopServerProfile& profile,
                                                                const std::string& access_token);

// The stored session's account. A 401 gets one refresh and one more request;
// a session replaced while the answer was on its way starts a second attempt,
// and after two such attempts the call gives up with session_changed. An
// account that is not the session's ends the session (when it is still the
// one read) with account_changed. Blocking: never on the event-loop thread.
Result<DesktopAccount, DesktopAuthCommandError> get_desktop_account(std::string_view server_id);

}  // namespace quendle::desktop_auth
