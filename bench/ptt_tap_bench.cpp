// The event tap's callback under typing, in one run on one thread: a fixed
// stream of key events (letters, space, both shifts and arrows, with one Fn
// gesture per 20 keys: a tap, a hold with Space, a hold with Left Shift, a
// hold with an arrow) replayed through the production callback (headless
// shell, a recorder that answers at once, debug lines off, the production
// grace thread), each call timed. The floor replays the same stream through
// a callback that does the fixed minimum per event: it reads the key code
// and flags, takes and releases the key-state mutex, and for an Fn event
// takes and releases a second mutex and emits one fixed "shortcut-state" to
// the same shell. Batches alternate. Targets over the whole stream: median at
// most 2x the floor's, p99 at most 3x; the Fn gestures' events are reported
// alone the same way.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "config/app_config.h"
#include "macos/push_to_talk/key_monitors.h"
#include "shell/headless/headless_app.h"
#include "sim/platform.h"
#include "timing.h"

namespace {

using namespace quendle;
using namespace quendle::macos;
using bench::median;
using Steady = std::chrono::steady_clock;

constexpr std::uint64_t kFn = QN_EVENT_FLAG_SECONDARY_FN;
constexpr std::uint64_t kShift = QN_EVENT_FLAG_SHIFT;

struct Event {
    std::uint32_t type;
    std::uint16_t key;
    std::uint64_t flags;
    bool fn_gesture;
    // The Left Shift key moves on the keyboard first (the callback reads its state).
    int left_shift = 0;  // +1 press, -1 release
};

class Stream {
  public:
    std::vector<Event> events;

    void type(std::uint16_t key, std::uint64_t flags = 0) {
        events.push_back({QN_EVENT_KEY_DOWN, key, flags, false});
        events.push_back({QN_EVENT_KEY_UP, key, flags, false});
    }
    void shifted(std::uint16_t shift, std::uint16_t key) {
        events.push_back({QN_EVENT_FLAGS_CHANGED, shift, kShift, false, shift == 56 ? 1 : 0});
        type(key, kShift);
        events.push_back({QN_EVENT_FLAGS_CHANGED, shift, 0, false, shift == 56 ? -1 : 0});
    }
    void gesture(int kind) {
        events.push_back({QN_EVENT_FLAGS_CHANGED, kFnKeyCode, kFn, true});
        if (kind == 1) {
            events.push_back({QN_EVENT_KEY_DOWN, kSpaceKeyCode, kFn, true});
            events.push_back({QN_EVENT_KEY_UP, kSpaceKeyCode, kFn, true});
        } else if (kind == 2) {
            events.push_back({QN_EVENT_FLAGS_CHANGED, kLeftShiftKeyCode, kFn | kShift, true, 1});
            events.push_back({QN_EVENT_FLAGS_CHANGED, kLeftShiftKeyCode, kFn, true, -1});
        } else if (kind == 3) {
            events.push_back({QN_EVENT_KEY_DOWN, 123, kFn, true});
            events.push_back({QN_EVENT_KEY_UP, 123, kFn, true});
        }
        events.push_back({QN_EVENT_FLAGS_CHANGED, kFnKeyCode, 0, true});
    }
};

// Twenty keys of typing per block, then a gesture of the next kind.
Stream make_stream(int blocks) {
    static const std::uint16_t kLetters[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16};
    Stream s;
    int n = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int k = 0; k < 20; ++k, ++n) {
            switch (n % 10) {
                case 4:
                    s.type(kSpaceKeyCode);
                    break;
                case 6:
                    s.shifted(n % 20 == 6 ? kLeftShiftKeyCode : 60, kLetters[n % 16]);
                    break;
                case 9:
                    s.type(static_cast<std::uint16_t>(123 + n % 4));
                    break;
                default:
                    s.type(kLetters[n % 16]);
            }
        }
        s.gesture(b % 4);
    }
    return s;
}

class InstantRecorder final : public PttRecorder {
  public:
    bool start(std::uint8_t, std::uint64_t) override { return true; }
    void stop() override {}
    void stop_at_limit() override {}
    void cancel() override {}
    void set_mode(std::uint8_t) override {}
};

// The fixed minimum per event.
struct Floor {
    shell::App& app;
    std::mutex keys;
    std::mutex fn;
    const Json payload{
        {"shortcut", "fn"}, {"active", true}, {"reason", nullptr}, {"owner", nullptr}};
    volatile std::uint64_t sink = 0;

    bool callback(std::uint32_t type, std::uint16_t key, std::uint64_t flags) {
        sink = sink + key + flags + type;
        { std::lock_guard lock(keys); }
        if (key == kFnKeyCode) {
            { std::lock_guard lock(fn); }
            (void)app.emit("shortcut-state", payload);
        }
        return true;
    }
};

struct Figures {
    std::vector<double> all;
    std::vector<double> fn;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

template <class Callback>
void replay(const Stream& stream, sim::Platform& platform, Figures& out, Callback&& callback) {
    for (const Event& e : stream.events) {
        if (e.left_shift > 0) (void)platform.press_key("left-shift");
        if (e.left_shift < 0) (void)platform.release_key("left-shift");
        const auto start = Steady::now();
        callback(e.type, e.key, e.flags);
        const double us = std::chrono::duration<double, std::micro>(Steady::now() - start).count();
        out.all.push_back(us);
        if (e.fn_gesture) out.fn.push_back(us);
    }
}

void report(const char* name, const std::vector<double>& tap, const std::vector<double>& floor) {
    const double m = median(tap), fm = median(floor);
    const double p = percentile(tap, 0.99), fp = percentile(floor, 0.99);
    std::printf("   %-12s median %6.3f us against %6.3f us = %5.2fx (target <= 2x)\n", name, m, fm,
                m / fm);
    std::printf("   %-12s p99    %6.3f us against %6.3f us = %5.2fx (target <= 3x)\n", "", p, fp,
                p / fp);
}

}  // namespace

int main() {
    unsetenv("QUENDLE_DEBUG");
    VirtualClock never;  // the 300 s timers are armed but never fire
    sim::Platform platform(system_clock(), never);
    sim::ScopedPlatform scoped(platform);
    shell::headless::HeadlessApp app{shell::Hooks{}};
    (void)app.start(config::main_window_config());
    (void)app.create_window(app::overlay_window_config());

    Guarded<PushToTalk> ptt;
    PttEffects effects(ptt, PttSeams{system_clock(), never, thread_spawner()});
    effects.set_recorder_factory([](shell::App&) { return std::make_unique<InstantRecorder>(); });
    GraceTimer grace(effects);
    Guarded<FnCaptureLease> lease;
    FnRouting routing{effects, grace, lease, system_clock()};
    std::atomic<std::uint8_t> iohid{0};
    KeyMonitors monitors(app,
                         MonitorSeams{system_clock(), never, thread_spawner(), iohid, routing});
    Floor floor{app};

    const Stream stream = make_stream(200);
    Figures tap, base;
    for (int batch = 0; batch < 20; ++batch) {
        replay(stream, platform, tap, [&](std::uint32_t t, std::uint16_t k, std::uint64_t f) {
            return monitors.on_tap_event(t, k, f);
        });
        replay(stream, platform, base, [&](std::uint32_t t, std::uint16_t k, std::uint64_t f) {
            return floor.callback(t, k, f);
        });
    }
    std::printf("event tap callback, %zu events per batch, 20 batches of each:\n",
                stream.events.size());
    report("every event", tap.all, base.all);
    report("Fn gestures", tap.fn, base.fn);
    monitors.stop();
    return 0;
}
