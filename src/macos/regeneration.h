#pragma once
// A new answer or translation of a result in the history: the command opens a
// new generation of the stored result, and a thread of its own runs the
// follow-up and stores its outcome in that generation.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/settings.h"
#include "common/result.h"
#include "common/time.h"
#include "dictation_state/delivery.h"
#include "macos/follow_up.h"
#include "shell/shell.h"

namespace quendle::macos {

// What a regeneration reads besides its request. The defaults are the process's own.
struct RegenerationServices {
    const dictation_state::ResultsContext* results = &dictation_state::process_results();
    Spawner* spawner = &thread_spawner();
    // Required: the credentials of an owner (macos::native_credentials,
    // macos::reject_credential bound to the application and the owner).
    std::function<CredentialAccess(const dictation_state::CapturedOwner&)> credentials;
    std::function<std::optional<std::string>()> api_base_url = [] {
        return app::dictation_api_base_url();
    };
    std::function<std::string()> target_setting = [] { return app::translation_target_language(); };
};

// The new generation's number once the thread "quendle-native-regenerate" has
// started, or why nothing was started: the admission refusals, the
// credentials' error, "server" {"reason": "busy"} while the result's newest
// generation runs (or when the thread cannot start; that generation is then
// made final with the same error), "history_write_failed"
// {"reason": "pending_full"}.
Result<std::uint64_t, dictation_state::Coded> regenerate_follow_up(
    shell::App& app, const RegenerationRequest& request, const RegenerationServices& services);

}  // namespace quendle::macos
