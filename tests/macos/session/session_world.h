#pragma once
// Native dictation sessions on a fresh world: a headless shell with both
// windows, a fresh simulated system on manual virtual time, a signed-in
// website session from the service-client harness, an open gate, recordings
// in a private temporary folder, and a fresh push-to-talk machine, worker and
// session control whose threads the world waits out before it goes.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/lifecycle.h"
#include "config/app_config.h"
#include "config/native_session.h"
#include "config/settings.h"
#include "dictation_state/auth_epoch.h"
#include "dictation_state/pending_results.h"
#include "dictation_state/readiness_gate.h"
#include "dictation_state/store.h"
#include "macos/overlay/board_commands.h"
#include "macos/session/native_recording.h"
#include "macos/session/recording_target.h"
#include "macos/session/session_commands.h"
#include "macos/session/session_control.h"
#include "native_dictation/audio_file_writer.h"
#include "quendle/native/qn_native_dictation.h"
#include "shell/headless/headless_app.h"
#include "sim/platform.h"
#include "support/desktop_client_harness.h"
#include "support/spawner_double.h"
#include "support/temp_dir.h"

namespace quendle::macos::testing {

using namespace std::chrono_literals;

// Waits for what another thread does; the limit only turns a hang into a
// failure and is never a wait the application specifies.
inline bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A 1 kHz sine at 16 kHz, mono, 16-bit, as a canonical WAV file.
inline void write_tone(const std::string& path, std::uint32_t samples) {
    std::string bytes = qn::canonical_wav_header(16000, 36 + samples * 2, samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i) {
        const auto v = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 16000.0)));
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>(v >> 8);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// Real named threads, counted by name while they run (all but the
// push-to-talk worker, which its channel ends), so the world can wait for them.
class CountingSpawner final : public Spawner {
  public:
    Result<void, std::string> spawn(std::string name, std::function<void()> job) override {
        if (name == "quendle-ptt-recorder") return inner.spawn(std::move(name), std::move(job));
        count(name, true);
        auto started = inner.spawn(name, [this, name, job = std::move(job)]() mutable {
            // What the job holds goes before the count says it is done.
            std::exchange(job, nullptr)();
            count(name, false);
        });
        if (!started) count(name, false);
        return started;
    }
    std::size_t running() const {
        std::lock_guard lock(mu_);
        return running_.size();
    }
    std::size_t running(const std::string& name) const {
        std::lock_guard lock(mu_);
        return running_.count(name);
    }

    quendle::testing::SpawnerDouble inner;

  private:
    void count(const std::string& name, bool started) {
        std::lock_guard lock(mu_);
        if (started)
            running_.insert(name);
        else
            running_.erase(running_.find(name));
    }
    mutable std::mutex mu_;
    std::multiset<std::string> running_;
};

struct SessionWorld {
    explicit SessionWorld(bool with_base_url = true, bool with_overlay = true) {
        saved_tmpdir_ = std::getenv("TMPDIR") ? std::optional(std::string(std::getenv("TMPDIR")))
                                              : std::nullopt;
        saved_runtime_ = std::getenv("XDG_RUNTIME_DIR")
                             ? std::optional(std::string(std::getenv("XDG_RUNTIME_DIR")))
                             : std::nullopt;
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        dictation_state::DICTATION_STATE().with(
            [](dictation_state::DictationStateStore& s) { s = {}; });
        dictation_state::PENDING_RESULTS().with([](dictation_state::PendingResults& p) { p = {}; });
        NATIVE_RECORDING_TARGET().with([](auto& target) { target.reset(); });
        BOARD_TARGET_WINDOW().store(0);
        DICTATION_BOARD_PREPARING().store(false);

        scope = client.store_session().local_scope_id;
        open_gate(scope);
        config::NATIVE_SESSION_AUTHORIZED().store(true);
        (void)config::DICTATION_SETTINGS().set_dictation_api_base_url(
            with_base_url ? "https://api.example.com" : "", "tamselflow", false);
        (void)config::DICTATION_SETTINGS().set_dictation_provider("speechmatics");
        config::NATIVE_SESSION_AUTHORIZED().store(true);

        (void)app.start(config::main_window_config());
        if (with_overlay) (void)app.create_window(app::overlay_window_config());
        platform.bind_main(&app);
        install_native_dictation(control);
        register_native_dictation_commands(commands, control);
    }
    ~SessionWorld() {
        // Whatever still records ends, and every thread of ours runs out.
        control.NATIVE_RECORDING.store(false);
        control.NATIVE_RECORDER_STOP_GATE.finish();
        (void)qn_native_recorder_stop();
        // The worker may itself be finishing a session (when the finishing
        // thread could not start), so it is closed aside while time moves.
        std::atomic<bool> worker_closed{false};
        std::thread closer([&] {
            effects.close();
            worker_closed.store(true);
        });
        (void)eventually([&] {
            if (worker_closed.load() && spawner.running() == 0) return true;
            clock.advance(kMeterPeriod);
            return false;
        });
        closer.join();
        // What they posted to the event loop (a cue on the platform's
        // player, say) runs while the platform is still there.
        app.run_on_main_sync([] {});
        platform.bind_main(nullptr);
        restore("TMPDIR", saved_tmpdir_);
        ::unsetenv("XDG_DATA_HOME");
        restore("XDG_RUNTIME_DIR", saved_runtime_);
    }

    // The world's rows of native dictation, bound to its session control.
    static shell::Hooks dispatching_to(commands::CommandTable& table) {
        shell::Hooks h;
        h.dispatch = [&table](shell::App& a, shell::CommandCall& call) {
            return table.dispatch(a, call);
        };
        return h;
    }

    static void open_gate(const std::string& owner) {
        dictation_state::NATIVE_DICTATION_GATE().with(
            [&](dictation_state::NativeDictationGate& g) { g.apply(std::nullopt, owner); });
    }
    static void set_gate(std::optional<std::string> reason, std::optional<std::string> owner) {
        dictation_state::NATIVE_DICTATION_GATE().with([&](dictation_state::NativeDictationGate& g) {
            g.apply(std::move(reason), std::move(owner));
        });
    }

    // The machine starts session `mode` dictation and the worker handles it.
    std::uint64_t press() {
        const PttEffect effect = transition(
            app, [](PushToTalk& p) { return p.begin(0, false); }, effects);
        return effect.session;
    }

    std::vector<Json> events(const std::string& name, const std::string& label = "main") {
        std::vector<Json> out;
        for (const auto& [event, payload] : app.received_events(label)) {
            if (event == name) out.push_back(payload);
        }
        return out;
    }
    std::vector<std::string> phases() {
        std::vector<std::string> out;
        for (const auto& s : events("dictation-state")) out.push_back(s["phase"]);
        return out;
    }
    // Waits until the worker has published `phase` (as the latest state).
    bool reaches(const std::string& phase) {
        return eventually([&] {
            auto s = last_state();
            return s && (*s)["phase"] == phase;
        });
    }
    std::optional<Json> last_state() {
        auto all = events("dictation-state");
        if (all.empty()) return std::nullopt;
        return all.back();
    }
    std::size_t pending() {
        return dictation_state::PENDING_RESULTS().with(
            [](const dictation_state::PendingResults& p) { return p.results().size(); });
    }
    std::vector<std::string> recordings() {
        std::vector<std::string> out;
        const auto folder = native_recording_directory();
        if (!std::filesystem::exists(folder)) return out;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            out.push_back(e.path().string());
        return out;
    }
    bool overlay_visible() { return app.window_state(shell::kOverlayLabel).visible; }

    quendle::testing::TempDir temp;
    quendle::testing::DesktopClientHarness client;
    VirtualClock clock{1'700'000'000'000ULL, VirtualClock::Mode::manual};
    commands::CommandTable commands;
    shell::headless::HeadlessApp app{dispatching_to(commands)};
    sim::Platform platform{clock, clock};
    sim::ScopedPlatform installed{platform};
    CountingSpawner spawner;
    Guarded<PushToTalk> ptt;
    PttEffects effects{ptt, PttSeams{clock, clock, spawner}};
    SessionControl control{clock, spawner, effects};
    std::string scope;

  private:
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::optional<std::string> saved_tmpdir_;
    std::optional<std::string> saved_runtime_;
};

}  // namespace quendle::macos::testing
