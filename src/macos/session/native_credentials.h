#pragma once
// The credentials a request sends on behalf of a recording's owner, and how
// its sender reaches them. The owner's current credentials and their
// rejection after a refusal are read through `CredentialAccess`, bound to the
// application and the owner by whoever starts the request.

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "dictation_state/types.h"

namespace quendle::macos {

// Exactly one of the two is present.
struct NativeCredentials {
    // The access token of a legacy session record.
    std::optional<std::string> legacy_token;
    // The account the stored website session must still belong to.
    std::optional<std::string> account_id;

    bool operator==(const NativeCredentials&) const = default;
};

struct CredentialAccess {
    // The owner's credentials now, or "unauthorized" / "account_changed".
    std::function<Result<NativeCredentials, dictation_state::Coded>()> get;
    // The service refused the credentials; the legacy token that was sent, if any.
    std::function<void(const std::optional<std::string>& legacy_token)> reject;
};

}  // namespace quendle::macos
