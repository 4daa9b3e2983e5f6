#pragma once
// Which credentials belong to a recording's owner right now, and what a
// refusal of them by the service sets off. Stateless: every call reads the
// stored session or record as it is now.

#include <optional>
#include <string>

#include "common/result.h"
#include "dictation_state/types.h"
#include "macos/session/native_credentials.h"
#include "shell/shell.h"

namespace quendle::macos {

// A website profile: the stored session's account, "unauthorized" without
// one and "account_changed" when it belongs to another scope. Otherwise the
// legacy record's token, "unauthorized" without a record.
Result<NativeCredentials, dictation_state::Coded> native_credentials(
    shell::App& app, const dictation_state::CapturedOwner& owner);

// The service refused the owner's credentials (`legacy_token`, when that was
// what was sent): the epoch moves on only while it is still the owner's and,
// for a legacy token, only while the record still holds that token.
void reject_credential(shell::App& app, const dictation_state::CapturedOwner& owner,
                       const std::optional<std::string>& legacy_token);

}  // namespace quendle::macos
