#pragma once
// Fresh result state bound to a data directory of its own, with the result
// commands served by a headless shell that has both windows.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "config/app_config.h"
#include "dictation_state/result_commands.h"
#include "pending_printer.h"
#include "shell/headless/headless_app.h"
#include "support/temp_dir.h"

namespace quendle::dictation_state::testing {

using Events = std::vector<std::pair<std::string, Json>>;

class ResultsFixture {
  public:
    ResultsFixture() {
        ctx.pending = &pending;
        ctx.state = &state;
        ctx.epoch = &epoch;
        ctx.gate = &gate;
        ctx.server_id = [this] { return server_id; };
        ctx.directory = [this](shell::App&) -> Result<std::string, std::string> {
            return data.path();
        };
        ctx.debug = true;
        register_dictation_state_commands(table_, ctx);
        shell::Hooks hooks;
        hooks.dispatch = [this](shell::App& a, shell::CommandCall& call) {
            return table_.dispatch(a, call);
        };
        app = std::make_unique<shell::headless::HeadlessApp>(hooks);
        (void)app->start(config::main_window_config());
        (void)app->create_window(app::overlay_window_config());
    }

    // What the main page does once an account is ready.
    void open_gate(const std::string& scope) {
        gate.with([&](NativeDictationGate& g) { g.apply(std::nullopt, scope); });
    }

    // The names of the pending files under a data directory (ours by default).
    std::vector<std::string> pending_files(const std::string& dir = "") const {
        std::vector<std::string> out;
        std::error_code ec;
        const std::string credentials = (dir.empty() ? data.path().string() : dir) + "/credentials";
        for (const auto& e : std::filesystem::directory_iterator(credentials, ec)) {
            const std::string name = e.path().filename().string();
            if (name.find(".native-pending.") != std::string::npos) out.push_back(name);
        }
        return out;
    }

    // The window's events since the last call.
    Events new_events(const std::string& label) {
        auto all = app->received_events(label);
        std::size_t& seen = label == "main" ? seen_main_ : seen_overlay_;
        Events out(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return out;
    }

    quendle::testing::TempDir data;
    Guarded<PendingResults> pending;
    Guarded<DictationStateStore> state;
    AuthEpoch epoch;
    Guarded<NativeDictationGate> gate;
    std::string server_id = "tamselflow";
    ResultsContext ctx;

  private:
    commands::CommandTable table_;
    std::size_t seen_main_ = 0;
    std::size_t seen_overlay_ = 0;

  public:
    std::unique_ptr<shell::headless::HeadlessApp> app;  // last: stops before what it serves
};

}  // namespace quendle::dictation_state::testing
