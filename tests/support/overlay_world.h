/*
 * Assembles a test fixture in two steps: the members create the clock, folder, shell and simulated
 * platform, then the constructor body redirects the data home, resets shared state and starts the
 * app. Tests then send commands through the shell, while publish() writes straight to the shared
 * snapshot store. The environment variable and the stores belong to the process, so two of these
 * must not be alive at once.
 */
#pragma once
// The application's commands behind a headless shell with both windows, on a
// fresh simulated system whose timers run on virtual time, with the
// process-wide dictation, overlay and platform state reset and the data
// directory in a private temporary folder.

#include <stdlib.h>

#include <string>

#include "app/commands.h"
#include "app/lifecycle.h"
#include "config/app_config.h"
#include "dictation_state/pending_results.h"
#include "dictation_state/readiness_gate.h"
#include "dictation_state/store.h"
#include "macos/overlay/board_commands.h"
#include "macos/overlay/overlay_layout.h"
#include "macos/session/recording_target.h"
#include "shell/headless/headless_app.h"
#include "sim/platform.h"
#include "support/temp_dir.h"

namespace quendle::testing {

inline constexpr char kScope[] = "scope-1";
inline constexpr char kDataFolder[] = "com.quendle.desktop";

struct OverlayWorld {
    explicit OverlayWorld(bool with_overlay = true) {
        ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        // These stores outlive a single test. They are reset before app.start(), so startup does
        // not see what an earlier test left.
        dictation_state::DICTATION_STATE().with(
            [](dictation_state::DictationStateStore& s) { s = {}; });
        dictation_state::PENDING_RESULTS().with([](dictation_state::PendingResults& p) { p = {}; });
        // The gate gets the same scope that publish() stamps on its snapshots; the two must stay
        // equal.
        dictation_state::NATIVE_DICTATION_GATE().with([](dictation_state::NativeDictationGate& g) {
            g.apply(std::nullopt, std::string(kScope));
        });
        macos::OVERLAY_LAYOUT().with([](auto& layout) { layout.reset(); });
        macos::NATIVE_RECORDING_TARGET().with([](auto& target) { target.reset(); });
        macos::BOARD_TARGET_WINDOW().store(0);
        macos::DICTATION_BOARD_PREPARING().store(false);

        // Comes before start(), so that timers set during startup already run on the virtual
        // clock.
        app.use_virtual_timers(clock);
        (void)app.start(config::main_window_config());
        if (with_overlay) (void)app.create_window(app::overlay_window_config());
        platform.bind_main(&app);
    }
    ~OverlayWorld() {
        // Members are destroyed after this body, so the platform drops its pointer while the app
        // still exists.
        platform.bind_main(nullptr);
        ::unsetenv("XDG_DATA_HOME");
    }

    // Static because it runs in the initializer of `app`, before the fixture is complete.
    static shell::Hooks hooks() {
        shell::Hooks h;
        h.dispatch = [](shell::App& a, shell::CommandCall& call) {
            return app::with_smart_polish_handler(a, call);
        };
        return h;
    }

    // Publishes the capsule's snapshot of the signed-in account.
    void publish(std::uint64_t session, dictation_state::Phase phase,
                 std::function<void(dictation_state::DictationSnapshot&)> fill = {}) {
        // `fill` runs after the scope is set, so a test can replace that too, for example to
        // publish for another scope.
        auto s = dictation_state::DictationSnapshot::create(session, "dictation", phase);
        s.local_scope_id = kScope;
        if (fill) fill(s);
        dictation_state::DICTATION_STATE().with(
            [&](dictation_state::DictationStateStore& store) { (void)store.publish(s); });
    }

    shell::headless::CallOutcome call(const std::string& label, const std::string& command,
                                      Json args = Json::object()) {
        return app.call(label, command, std::move(args));
    }
    void on_main(const std::function<void()>& work) { app.run_on_main_sync(work); }
    shell::WindowState overlay() { return app.window_state(shell::kOverlayLabel); }
    // For "a.json" it asks the temporary folder for "com.quendle.desktop/a.json".
    std::string file(const std::string& name) const {
        return data.file(std::string(kDataFolder) + "/" + name);
    }

    // The order matters: members are destroyed in reverse, so the clock outlives the app and
    // platform that were given it, and the folder outlives the app.
    VirtualClock clock;
    TempDir data;
    shell::headless::HeadlessApp app{hooks()};
    sim::Platform platform{clock, clock};
    sim::ScopedPlatform installed{platform};
};

}  // namespace quendle::testing
