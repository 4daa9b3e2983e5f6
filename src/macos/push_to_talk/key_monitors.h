#pragma once
// The five Fn monitors: the keyboard event tap on "quendle-fn-listener" (the
// only one that drives dictation, and the one that sees chords), the
// key-state poller "quendle-fn-state-poller", AppKit's flags-changed monitors
// on the event-loop thread, and the IOHID monitor "quendle-iohid-fn-listener"
// that reads the keyboards' Fn elements by callback and by polling. The
// machine refuses every source but the tap, so the others end in debug lines
// and, for the IOHID monitor, in IOHID_STATUS.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "common/guarded.h"
#include "common/time.h"
#include "macos/push_to_talk/fn_input.h"
#include "macos/push_to_talk/key_state.h"
#include "quendle/native/qn_keyboard.h"
#include "shell/shell.h"

namespace quendle::macos {

inline constexpr std::uint16_t kFnKeyCode = 63;
inline constexpr std::uint16_t kSpaceKeyCode = 49;
inline constexpr std::uint16_t kLeftShiftKeyCode = 56;
// Fn as a key event's flags show it, and as AppKit's modifier flags do (bit 23).
inline constexpr std::uint64_t kSecondaryFnFlag = QN_EVENT_FLAG_SECONDARY_FN;

inline constexpr Millis kTapRetry{2000};
inline constexpr Millis kTapRestart{100};
inline constexpr Millis kKeyStatePoll{8};
inline constexpr Millis kHidFirstRun{300};
inline constexpr Millis kHidPoll{4};
inline constexpr Millis kHidReady{1000};

struct MonitorSeams {
    Clock& clock;          // the tap's retry and restart waits, the poller's interval
    Scheduler& scheduler;  // the HID monitor's "ready" a second after it opened
    Spawner& spawner;      // the three monitor threads
    std::atomic<std::uint8_t>& iohid_status;
    FnRouting& routing;
};

struct HidCallbackContext;

class KeyMonitors {
  public:
    KeyMonitors(shell::App& app, MonitorSeams seams);
    ~KeyMonitors();
    KeyMonitors(const KeyMonitors&) = delete;
    KeyMonitors& operator=(const KeyMonitors&) = delete;

    // The start-up order: the permissions' debug line, the tap, the poller,
    // the AppKit monitors, then IOHID_STATUS 1 and the IOHID monitor. A
    // monitor that cannot start is reported and the others start anyway.
    void start();
    void start_event_tap();
    void start_state_poller();
    void install_appkit_monitors();
    void start_iohid_monitor();

    // Lets go of the application: once this returns no monitor touches it,
    // and each thread ends at its next wake-up.
    void stop();
    // Monitor threads that have not ended yet.
    std::size_t running() const { return running_.load(); }

    Guarded<KeyState>& key_state() { return keys_; }
    shell::App& app() { return app_; }
    MonitorSeams& seams() { return seams_; }

    // The event tap's callback: true keeps the event. Runs on the tap's thread.
    bool on_tap_event(std::uint32_t type, std::uint16_t key_code, std::uint64_t flags);
    // One Fn observation by a monitor other than the tap (refused by the machine).
    void observe_fn(FnInputSource source, bool pressed);

    // Runs `f` with the application unless stop() has run; false when it has.
    template <class F>
    bool with_app(F&& f) {
        std::shared_lock use(use_);
        if (stopping_) return false;
        std::forward<F>(f)(app_);
        return true;
    }
    bool stopping();

  private:
    bool spawn(const char* name, void (KeyMonitors::*body)());
    void run_event_tap();
    void run_state_poller();
    void run_iohid_monitor();

    shell::App& app_;
    MonitorSeams seams_;
    Guarded<KeyState> keys_;
    std::shared_mutex use_;  // shared while a monitor uses the application
    bool stopping_ = false;
    std::mutex tap_mu_;
    std::optional<QnRunLoop> tap_loop_;
    std::unique_ptr<HidCallbackContext> hid_;
    std::atomic<std::size_t> running_{0};
};

}  // namespace quendle::macos
