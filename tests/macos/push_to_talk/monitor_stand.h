#pragma once
// The key monitors of one headless application on a fresh simulated
// platform, the push-to-talk machine and the grace thread on one virtual
// clock (manual: time moves only when a test advances it).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/lifecycle.h"
#include "config/app_config.h"
#include "macos/push_to_talk/key_monitors.h"
#include "shell/headless/headless_app.h"
#include "sim/platform.h"
#include "support/eventually.h"
#include "support/spawner_double.h"

namespace quendle::macos::testing {

using quendle::testing::eventually;

// Starts every recording at once and remembers the calls it got.
class RecorderDouble final : public PttRecorder {
  public:
    explicit RecorderDouble(std::mutex& mu, std::vector<std::string>& calls)
        : mu_(mu), calls_(calls) {}
    bool start(std::uint8_t mode, std::uint64_t session) override {
        record("start(" + std::to_string(mode) + "," + std::to_string(session) + ")");
        return true;
    }
    void stop() override { record("stop"); }
    void stop_at_limit() override { record("stop_at_limit"); }
    void cancel() override { record("cancel"); }
    void set_mode(std::uint8_t mode) override { record("set_mode(" + std::to_string(mode) + ")"); }

  private:
    void record(std::string call) {
        std::lock_guard lock(mu_);
        calls_.push_back(std::move(call));
    }
    std::mutex& mu_;
    std::vector<std::string>& calls_;
};

class MonitorStand {
  public:
    MonitorStand() {
        effects.set_recorder_factory([this](shell::App&) {
            return std::make_unique<RecorderDouble>(recorder_mu, recorder_calls);
        });
        (void)app.start(config::main_window_config());
        (void)app.create_window(app::overlay_window_config());
        platform.bind_main(&app);
    }
    ~MonitorStand() { shut_down(); }

    // Stops the monitors and lets every thread on the virtual clock run out.
    void shut_down() {
        monitors.stop();
        for (int i = 0; i < 100 && monitors.running() > 0; ++i) {
            clock.advance(std::chrono::seconds(3));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        clock.advance(std::chrono::seconds(1));  // any grace still due
        platform.bind_main(nullptr);
    }

    // The events every window got so far, by name, payloads of the Fn
    // events rendered short: "shortcut-state(press,native)",
    // "shortcut-state(release,webview)", "fn-capture-active(event-tap)".
    std::vector<std::string> events(const std::string& label = shell::kMainLabel) {
        std::vector<std::string> out;
        for (const auto& [event, payload] : app.received_events(label)) {
            std::string line = event;
            if (event == "shortcut-state") {
                const Json& reason = payload["reason"];
                const Json& owner = payload["owner"];
                line += "(" +
                        (reason.is_null() ? std::string("press") : reason.get<std::string>()) +
                        "," + (owner.is_null() ? std::string("-") : owner.get<std::string>()) + ")";
            } else if (!payload.is_null()) {
                line += "(" +
                        (payload.is_string() ? payload.get<std::string>() : dump_json(payload)) +
                        ")";
            }
            out.push_back(line);
        }
        return out;
    }
    std::size_t count(const std::string& event) {
        std::size_t n = 0;
        for (const auto& [name, payload] : app.received_events(shell::kMainLabel))
            n += name == event;
        return n;
    }
    // Runs what the monitors posted to the event-loop thread.
    void catch_up() {
        app.run_on_main_sync([] {});
    }

    std::vector<std::string> recorded() {
        std::lock_guard lock(recorder_mu);
        return recorder_calls;
    }

    std::mutex recorder_mu;
    std::vector<std::string> recorder_calls;
    VirtualClock clock{1'700'000'000'000ULL, VirtualClock::Mode::manual};
    sim::Platform platform{clock, clock};
    sim::ScopedPlatform scoped{platform};
    quendle::testing::SpawnerDouble spawner;
    Guarded<PushToTalk> ptt;
    PttEffects effects{ptt, PttSeams{clock, clock, spawner}};
    GraceTimer grace{effects};
    Guarded<FnCaptureLease> lease;
    FnRouting routing{effects, grace, lease, clock};
    std::atomic<std::uint8_t> iohid_status{0};
    shell::headless::HeadlessApp app{shell::Hooks{}};
    KeyMonitors monitors{app, MonitorSeams{clock, clock, spawner, iohid_status, routing}};
};

}  // namespace quendle::macos::testing
