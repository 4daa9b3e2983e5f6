// The simulated run loops, event taps, key state, AppKit monitors and IOHID
// manager, as the Fn monitors reach them.
#include <algorithm>

#include "sim/platform_state.h"

namespace quendle::sim {
namespace {

// A manager sees keyboards only if it asked for exactly this page and usage.
constexpr std::uint32_t kKeyboardUsagePage = 1;
constexpr std::uint32_t kKeyboardUsage = 6;
// The same pair selects Fn values for a manager, finds the Fn element of a keyboard and is
// reported back by hid_element_usage.
constexpr std::uint32_t kFnUsagePage = 255;
constexpr std::uint32_t kFnUsage = 3;
constexpr std::int32_t kIOReturnError = -536870212;

}  // namespace

// Each thread has its own run loop, and taps and managers are tied to the loop of the thread that
// creates or schedules them. Other threads only queue sources. The callbacks run when the owning
// thread runs its loop and handle_one takes them off the queue.
class KeyMonitorPart final : public qn::KeyMonitorDriver {
  public:
    explicit KeyMonitorPart(Platform& p) : p_(p) {}

    QnRunLoop run_loop_current() override {
        (void)p_.begin("runloop.current");
        std::lock_guard lock(p_.mu_);
        return current_loop_id();
    }

    void run_loop_run() override {
        (void)p_.begin("runloop.run");
        std::unique_lock lock(p_.mu_);
        // Holding a shared pointer keeps the loop alive while the mutex is released around waits
        // and sources.
        std::shared_ptr<RunLoopState> loop = current_loop();
        for (;;) {
            loop->changed.wait(lock,
                               [&] { return loop->stop_requested || !loop->sources.empty(); });
            // Stop is checked before sources, so whatever is still queued stays for the next run.
            if (loop->stop_requested) {
                // Cleared on the way out, or the next run would end immediately. A stop requested
                // before the loop runs likewise ends that next run at once.
                loop->stop_requested = false;
                return;
            }
            // One source per round, so a stop requested by a source takes effect before the
            // following one.
            handle_one(*loop, lock);
        }
    }

    // Handles what is pending, waits `ms` on the platform's clock, then
    // handles what came meanwhile; a stop ends it at once.
    bool run_loop_run_for(std::uint32_t ms, bool return_after_source) override {
        (void)p_.begin("runloop.run_for");
        std::unique_lock lock(p_.mu_);
        std::shared_ptr<RunLoopState> loop = current_loop();
        // Runs sources until the queue is empty, a stop is requested or, if asked, one has been
        // handled. It reports whether any ran, and expects the lock held on entry and leaves it
        // held.
        auto drain = [&] {
            bool handled = false;
            while (!loop->stop_requested && !loop->sources.empty()) {
                handle_one(*loop, lock);
                handled = true;
                if (return_after_source) break;
            }
            return handled;
        };
        bool handled = drain();
        if ((handled && return_after_source) || loop->stop_requested) {
            loop->stop_requested = false;
            return handled;
        }
        // Sleeping with the mutex released lets other threads queue sources in the meantime, which
        // the second drain then runs.
        lock.unlock();
        p_.clock_.sleep_for(Millis(ms));
        lock.lock();
        // drain() stands on the left so that it is always called. The other way round, a source
        // handled before the sleep would short-circuit it.
        handled = drain() || handled;
        loop->stop_requested = false;
        return handled;
    }

    void run_loop_stop(QnRunLoop id) override {
        (void)p_.begin("runloop.stop");
        std::lock_guard lock(p_.mu_);
        auto it = keys().loops.find(id);
        // An unknown loop id is ignored.
        if (it == keys().loops.end()) return;
        it->second->stop_requested = true;
        it->second->changed.notify_all();
    }

    QnEventTap event_tap_create(bool active_filter, QnEventTapCallback callback,
                                void* context) override {
        if (p_.begin("keys.event_tap_create")) return 0;
        std::lock_guard lock(p_.mu_);
        auto& s = *p_.state_;
        // Any tap needs input monitoring; one that may drop events also
        // needs accessibility.
        if (s.input_monitoring != PermissionState::granted) return 0;
        // A listen-only tap can thus be created without accessibility, while an active one gets 0.
        if (active_filter && !s.trusted) return 0;
        const QnEventTap id = keys().next_ref++;
        // The tap starts enabled and is bound to the calling thread's loop, so that thread has to
        // run its loop for the callback to be reached.
        keys().taps.emplace(id, TapState{active_filter, true, callback, context, current_loop()});
        return id;
    }

    void event_tap_release(QnEventTap tap) override {
        (void)p_.begin("keys.event_tap_release");
        std::lock_guard lock(p_.mu_);
        auto it = keys().taps.find(tap);
        if (it == keys().taps.end()) return;
        // Marks unanswered events as decided before the tap goes. Its queued sources return early
        // once it is missing, so without this a key press waiting in deliver_to_taps would never
        // wake.
        for (auto& decision : it->second.pending) decision->done = true;
        keys().taps.erase(it);
        keys().decided.notify_all();
    }

    bool key_state(std::uint16_t key_code) override {
        if (p_.begin("keys.key_state")) return false;
        std::lock_guard lock(p_.mu_);
        const auto& held = keys().held;
        // Reads the physical state kept by key_event, so a key dropped by a tap still counts as
        // down.
        return std::find(held.begin(), held.end(), key_code) != held.end();
    }

    bool add_flags_changed_monitor(bool global, QnFlagsMonitorCallback callback,
                                   void* context) override {
        if (p_.begin(global ? "appkit.add_global_monitor" : "appkit.add_local_monitor"))
            return false;
        std::lock_guard lock(p_.mu_);
        // Both kinds share one list. Which of them hears a key is decided at each event from the
        // frontmost application.
        keys().monitors.push_back(FlagsMonitor{global, callback, context});
        return true;
    }

    bool app_is_active() override {
        if (p_.begin("app.is_active")) return false;
        std::lock_guard lock(p_.mu_);
        return p_.state_->frontmost == p_.own_pid_;
    }

    // A new manager is inert. It needs matching, callbacks, a schedule and an open call before
    // key_event reports Fn values to it.
    QnHidRef hid_manager_create() override {
        if (p_.begin("hid.manager_create")) return 0;
        std::lock_guard lock(p_.mu_);
        const QnHidRef id = keys().next_ref++;
        keys().managers.emplace(id, HidManagerState{});
        return id;
    }

    void hid_manager_set_device_matching(QnHidRef manager, std::uint32_t usage_page,
                                         std::uint32_t usage) override {
        (void)p_.begin("hid.manager_set_device_matching");
        with_manager(manager, [&](HidManagerState& m) {
            // Asking for any other pair clears an earlier match instead of leaving it.
            m.devices_matched = usage_page == kKeyboardUsagePage && usage == kKeyboardUsage;
        });
    }

    void hid_manager_set_input_value_matching(QnHidRef manager, std::uint32_t usage_page,
                                              std::uint32_t usage) override {
        (void)p_.begin("hid.manager_set_input_value_matching");
        with_manager(manager, [&](HidManagerState& m) {
            m.values_matched = usage_page == kFnUsagePage && usage == kFnUsage;
        });
    }

    void hid_manager_register_input_value_callback(QnHidRef manager, QnHidValueCallback callback,
                                                   void* context) override {
        (void)p_.begin("hid.manager_register_input_value_callback");
        with_manager(manager, [&](HidManagerState& m) {
            m.value_callback = callback;
            m.value_context = context;
        });
    }

    void hid_manager_register_device_matching_callback(QnHidRef manager,
                                                       QnHidDeviceCallback callback,
                                                       void* context) override {
        (void)p_.begin("hid.manager_register_device_matching_callback");
        with_manager(manager, [&](HidManagerState& m) {
            m.device_callback = callback;
            m.device_context = context;
        });
    }

    void hid_manager_schedule(QnHidRef manager) override {
        (void)p_.begin("hid.manager_schedule");
        std::lock_guard lock(p_.mu_);
        // Binds the manager to the loop of the calling thread, so reports arrive only while that
        // thread runs its loop.
        auto loop = current_loop();
        auto it = keys().managers.find(manager);
        if (it != keys().managers.end()) it->second.loop = std::move(loop);
    }

    // Like the real manager, an opened one reports every keyboard it
    // already sees as matched, on its run loop.
    std::int32_t hid_manager_open(QnHidRef manager) override {
        if (p_.begin("hid.manager_open")) return kIOReturnError;
        std::lock_guard lock(p_.mu_);
        // Permission is checked before the manager is looked up, so a lack of it is reported even
        // for an unknown reference.
        if (p_.state_->input_monitoring != PermissionState::granted)
            return QN_IO_RETURN_NOT_PERMITTED;
        auto it = keys().managers.find(manager);
        if (it == keys().managers.end()) return kIOReturnError;
        // Keyboards already present are announced from the manager's setup at this moment, so
        // matching, callbacks and scheduling belong before the open.
        it->second.opened = true;
        for (const auto& keyboard : keys().keyboards)
            announce_keyboard(it->second, keyboard.device);
        return 0;
    }

    // Fills at most capacity entries and returns how many it wrote. A full array doesn't tell
    // whether more keyboards exist.
    std::size_t hid_manager_copy_devices(QnHidRef manager, QnHidRef* devices,
                                         std::size_t capacity) override {
        if (p_.begin("hid.manager_copy_devices")) return 0;
        std::lock_guard lock(p_.mu_);
        auto it = keys().managers.find(manager);
        if (it == keys().managers.end() || !it->second.opened || !it->second.devices_matched)
            return 0;
        std::size_t n = 0;
        for (const auto& keyboard : keys().keyboards) {
            if (n == capacity) break;
            devices[n++] = keyboard.device;
        }
        return n;
    }

    std::size_t hid_device_copy_matching_elements(QnHidRef device, std::uint32_t usage_page,
                                                  std::uint32_t usage, QnHidRef* elements,
                                                  std::size_t capacity) override {
        if (p_.begin("hid.device_copy_matching_elements")) return 0;
        std::lock_guard lock(p_.mu_);
        const KeyboardState* keyboard = find_keyboard(device);
        // A simulated keyboard has at most one element to offer, so the result is 0 or 1, and a
        // zero capacity must not be written to.
        if (!keyboard || !keyboard->fn_element || capacity == 0) return 0;
        if (usage_page != kFnUsagePage || usage != kFnUsage) return 0;
        elements[0] = keyboard->fn_element;
        return 1;
    }

    bool hid_device_get_value(QnHidRef device, QnHidRef element, std::int64_t* value) override {
        if (p_.begin("hid.device_get_value")) return false;
        std::lock_guard lock(p_.mu_);
        const KeyboardState* keyboard = find_keyboard(device);
        // The test for a zero element matters because a keyboard without Fn stores 0 and would
        // otherwise match. On failure value is left untouched.
        if (!keyboard || !element || keyboard->fn_element != element) return false;
        *value = keyboard->fn_value;
        return true;
    }

    bool hid_element_usage(QnHidRef element, std::uint32_t* usage_page,
                           std::uint32_t* usage) override {
        if (p_.begin("hid.element_usage")) return false;
        std::lock_guard lock(p_.mu_);
        for (const auto& keyboard : keys().keyboards) {
            // Zero is excluded here for the same reason as in hid_device_get_value.
            if (element && keyboard.fn_element == element) {
                *usage_page = kFnUsagePage;
                *usage = kFnUsage;
                return true;
            }
        }
        return false;
    }

  private:
    // Hands out a reference to shared state, so the caller must hold the mutex for as long as it
    // is used.
    KeyWorld& keys() { return p_.state_->keys; }

    // Both with the platform's mutex held.
    QnRunLoop current_loop_id() {
        auto& world = keys();
        // Looks up and inserts in one step with 0 as a placeholder. Only a thread seen for the
        // first time gets a new id and a loop, and later calls return the same id.
        auto [it, added] = world.thread_loops.emplace(std::this_thread::get_id(), 0);
        if (added) {
            it->second = world.next_ref++;
            world.loops.emplace(it->second, std::make_shared<RunLoopState>());
        }
        return it->second;
    }
    std::shared_ptr<RunLoopState> current_loop() { return keys().loops.at(current_loop_id()); }

    // Runs the oldest source with the mutex released.
    void handle_one(RunLoopState& loop, std::unique_lock<std::mutex>& lock) {
        // The source is moved out and removed before unlocking, so it may queue further sources
        // without disturbing the one being run.
        std::function<void()> source = std::move(loop.sources.front());
        loop.sources.pop_front();
        // Sources such as those of deliver_to_taps lock the mutex themselves. It is taken again
        // afterwards because the callers go on reading the loop.
        lock.unlock();
        source();
        lock.lock();
    }

    // Locks for its callers and runs change under that lock, so change must not lock again. An
    // unknown manager is silently skipped.
    void with_manager(QnHidRef manager, const std::function<void(HidManagerState&)>& change) {
        std::lock_guard lock(p_.mu_);
        auto it = keys().managers.find(manager);
        if (it != keys().managers.end()) change(it->second);
    }

    // The pointer leads into the platform's own keyboard list, so it is good only while the mutex
    // stays held.
    const KeyboardState* find_keyboard(QnHidRef device) {
        for (const auto& keyboard : keys().keyboards) {
            if (keyboard.device == device) return &keyboard;
        }
        return nullptr;
    }

    Platform& p_;
};

std::unique_ptr<qn::KeyMonitorDriver> make_key_monitor_part(Platform& platform) {
    return std::make_unique<KeyMonitorPart>(platform);
}

}  // namespace quendle::sim
