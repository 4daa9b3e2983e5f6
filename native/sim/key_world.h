#pragma once
// The simulated keyboard hardware and what watches it: keys held, run loops,
// event taps, the keyboards' Fn elements, HID managers and AppKit's
// monitors. Lives in the platform's state, behind its mutex. Private to
// native/sim.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "quendle/native/qn_keyboard.h"

namespace quendle::sim {

struct RunLoopState {
    std::deque<std::function<void()>> sources;  // handled in order on the loop's thread
    bool stop_requested = false;
    std::condition_variable changed;  // waited on with the platform's mutex
};

// What a tap made of one event: kept unless an active tap dropped it.
struct TapDecision {
    bool done = false;
    bool keep = true;
};

struct TapState {
    bool active_filter = false;
    bool enabled = true;
    QnEventTapCallback callback = nullptr;
    void* context = nullptr;
    std::shared_ptr<RunLoopState> loop;
    // Events handed to the tap that it has not decided yet; a released tap
    // keeps them all.
    std::vector<std::shared_ptr<TapDecision>> pending;
};

struct HidManagerState {
    bool devices_matched = false;  // device matching set (every keyboard matches)
    bool values_matched = false;   // input value matching set on the Fn element
    QnHidValueCallback value_callback = nullptr;
    void* value_context = nullptr;
    QnHidDeviceCallback device_callback = nullptr;
    void* device_context = nullptr;
    std::shared_ptr<RunLoopState> loop;  // none until scheduled
    bool opened = false;
};

struct KeyboardState {
    QnHidRef device = 0;
    QnHidRef fn_element = 0;  // 0: the keyboard has none
    std::int64_t fn_value = 0;
};

struct FlagsMonitor {
    bool global = false;
    QnFlagsMonitorCallback callback = nullptr;
    void* context = nullptr;
};

struct KeyWorld {
    std::vector<std::uint16_t> held;  // key codes in press order
    std::map<std::thread::id, QnRunLoop> thread_loops;
    std::map<QnRunLoop, std::shared_ptr<RunLoopState>> loops;
    std::map<QnEventTap, TapState> taps;  // a newer tap sits nearer the head
    std::map<QnHidRef, HidManagerState> managers;
    std::vector<KeyboardState> keyboards;
    std::vector<FlagsMonitor> monitors;
    std::uint64_t next_ref = 1;
    std::condition_variable decided;  // a tap decided; waited on with the platform's mutex
};

inline void queue_source(RunLoopState& loop, std::function<void()> source) {
    loop.sources.push_back(std::move(source));
    loop.changed.notify_all();
}

// The manager's device-matched callback for the keyboard, on its run loop.
inline void announce_keyboard(const HidManagerState& m, QnHidRef device) {
    if (!m.opened || !m.loop || !m.device_callback || !m.devices_matched) return;
    queue_source(*m.loop,
                 [cb = m.device_callback, ctx = m.device_context, device] { cb(ctx, 0, device); });
}

}  // namespace quendle::sim
