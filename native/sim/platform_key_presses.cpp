// The simulated keyboard hardware: what a press or release reaches, in the
// order the hardware reaches it.
#include <algorithm>

#include "sim/keys.h"
#include "sim/platform_state.h"

namespace quendle::sim {
namespace {

// Combines the flags of all held keys. If two held keys carry the same flag, releasing one leaves
// it set.
std::uint64_t flags_of(const std::vector<std::uint16_t>& held) {
    std::uint64_t flags = 0;
    for (std::uint16_t code : held) {
        if (auto key = sim_key(code)) flags |= key->flag;
    }
    return flags;
}

// Shift changes only the letters a to z, so "a1" becomes "A1" and the digit stays.
std::string typed_text(const SimKey& key, std::uint64_t flags) {
    std::string text(key.text);
    if (flags & QN_EVENT_FLAG_SHIFT) {
        for (char& c : text) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

}  // namespace

Result<void, std::string> Platform::press_key(std::string_view name) {
    return key_event(name, true);
}

Result<void, std::string> Platform::release_key(std::string_view name) {
    return key_event(name, false);
}

// Carries out a press or release in two phases. Under the lock it updates the held keys, queues Fn
// reports and copies what it needs. Unlocked, it then goes through the event taps, the flags
// monitors and finally the focused element.
Result<void, std::string> Platform::key_event(std::string_view name, bool down) {
    const auto key = sim_key(name);
    if (!key) return make_err("unknown key \"" + std::string(name) + "\"");
    std::uint64_t flags;
    std::uint32_t type;
    shell::App* main_app;
    std::vector<FlagsMonitor> monitors;
    ElementRef focused = 0;
    {
        std::lock_guard lock(mu_);
        KeyWorld& world = state_->keys;
        auto at = std::find(world.held.begin(), world.held.end(), key->code);
        // A repeated press or a release without a press is refused before anything changes, so a
        // code is added to the held list only once and the erase below removes it fully.
        if (down && at != world.held.end()) return make_err(std::string(name) + " is already down");
        if (!down && at == world.held.end()) return make_err(std::string(name) + " is not down");
        if (down) {
            world.held.push_back(key->code);
        } else {
            world.held.erase(at);
        }
        // Fn also reaches HID managers as an element value. This is queued before the taps are
        // asked, so a tap that drops the event doesn't hold it back.
        if (key->code == kFnKeyCode) {
            for (auto& keyboard : world.keyboards) {
                if (!keyboard.fn_element) continue;
                keyboard.fn_value = down ? 1 : 0;
                for (const auto& [id, m] : world.managers) {
                    // A manager hears values only once it is opened, matched to Fn values, given a
                    // callback and scheduled on a loop.
                    if (!m.opened || !m.values_matched || !m.value_callback || !m.loop) continue;
                    // Everything is captured by value because the report runs later, on the
                    // manager's loop and without this lock.
                    queue_source(*m.loop,
                                 [cb = m.value_callback, ctx = m.value_context,
                                  value = QnHidValue{keyboard.fn_element, keyboard.fn_value}] {
                                     cb(ctx, 0, &value);
                                 });
                }
            }
        }
        // Computed after the held list changed, so a modifier's press includes its own flag and
        // its release no longer does.
        flags = flags_of(world.held);
        // A key that carries a flag reports a flags change in both directions, never a key-down or
        // key-up.
        type = key->flag ? QN_EVENT_FLAGS_CHANGED : down ? QN_EVENT_KEY_DOWN : QN_EVENT_KEY_UP;
        main_app = state_->main_app;
        const bool own_front = state_->frontmost == own_pid_;
        for (const auto& monitor : world.monitors) {
            // Global monitors hear keys while another application is in front, local ones while
            // ours is. With no frontmost application the global ones are chosen.
            if (monitor.global != own_front) monitors.push_back(monitor);
        }
        if (state_->frontmost) {
            if (const State::App* app = state_->app(*state_->frontmost)) focused = app->focused;
        }
    }
    // False means an active tap dropped the event. Monitors and typing are then skipped, but the
    // key still counts as held.
    if (deliver_to_taps(type, key->code, flags)) {
        if (type == QN_EVENT_FLAGS_CHANGED) {
            for (const auto& m : monitors) {
                auto call = [m, code = key->code, flags] { m.callback(m.context, code, flags); };
                if (main_app) {
                    main_app->post_to_main(call);
                } else {
                    call();
                }
            }
        }
        // Only a press types, and only when the key has text and the frontmost application has a
        // focused element.
        if (down && !key->text.empty() && focused) type_into(focused, typed_text(*key, flags));
    }
    // Whatever the event made the application post to its main thread has run.
    if (main_app) main_app->run_on_main_sync([] {});
    return {};
}

// Offers the event to one tap at a time and blocks until it has decided. The caller must not hold
// the mutex, and each tap's loop has to be run by another thread for its callback to answer.
bool Platform::deliver_to_taps(std::uint32_t type, std::uint16_t code, std::uint64_t flags) {
    std::vector<QnEventTap> head_first;
    {
        std::lock_guard lock(mu_);
        // Inserting at the front reverses the table's order. Only ids are kept, because taps may
        // be released while the lock is free between rounds.
        for (const auto& [id, tap] : state_->keys.taps) head_first.insert(head_first.begin(), id);
    }
    for (QnEventTap id : head_first) {
        std::unique_lock lock(mu_);
        KeyWorld& world = state_->keys;
        auto it = world.taps.find(id);
        if (it == world.taps.end() || !it->second.enabled) continue;
        const bool active = it->second.active_filter;
        // The decision is shared by this wait, the queued source and the tap's pending list, so
        // event_tap_release can end the wait through that list.
        auto decision = std::make_shared<TapDecision>();
        it->second.pending.push_back(decision);
        queue_source(*it->second.loop, [this, id, decision, type, code, flags] {
            QnEventTapCallback callback;
            void* context;
            {
                std::lock_guard hold(mu_);
                auto tap = state_->keys.taps.find(id);
                // A tap released before its turn is not called. Its release has already marked the
                // decision done.
                if (decision->done || tap == state_->keys.taps.end()) return;
                callback = tap->second.callback;
                context = tap->second.context;
            }
            // The callback runs unlocked, since it may call driver methods that take the mutex.
            const bool keep = callback(context, type, code, flags);
            std::lock_guard hold(mu_);
            decision->done = true;
            decision->keep = keep;
            // Looked up afresh because the callback may have released its own tap.
            if (auto tap = state_->keys.taps.find(id); tap != state_->keys.taps.end())
                std::erase(tap->second.pending, decision);
            state_->keys.decided.notify_all();
        });
        // The wait gives up the mutex while it sleeps, which lets the queued source take it.
        world.decided.wait(lock, [&] { return decision->done; });
        // A listen-only tap is waited for, but its answer is ignored. The first active tap to
        // refuse ends delivery, so the remaining taps never see the event.
        if (active && !decision->keep) return false;
    }
    return true;
}

std::vector<std::string> Platform::held_keys() {
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (std::uint16_t code : state_->keys.held) {
        if (auto key = sim_key(code)) names.emplace_back(key->name);
    }
    return names;
}

std::uint64_t Platform::modifier_flags() {
    std::lock_guard lock(mu_);
    return flags_of(state_->keys.held);
}

void Platform::add_keyboard(bool fn_element) {
    std::lock_guard lock(mu_);
    KeyWorld& world = state_->keys;
    KeyboardState keyboard;
    keyboard.device = world.next_ref++;
    // Without an Fn key the element stays 0, which the lookups treat as none. Devices and elements
    // draw from one counter, so their references don't collide.
    if (fn_element) keyboard.fn_element = world.next_ref++;
    world.keyboards.push_back(keyboard);
    for (const auto& [id, m] : world.managers) announce_keyboard(m, keyboard.device);
}

void Platform::remove_keyboards() {
    std::lock_guard lock(mu_);
    state_->keys.keyboards.clear();
}

void Platform::disable_event_taps(bool by_timeout) {
    const std::uint32_t type =
        by_timeout ? QN_EVENT_TAP_DISABLED_BY_TIMEOUT : QN_EVENT_TAP_DISABLED_BY_USER_INPUT;
    std::lock_guard lock(mu_);
    for (auto& [id, tap] : state_->keys.taps) {
        if (!tap.enabled) continue;
        // The tap stops receiving keys at once, while its notice arrives later on its own loop.
        // The notice's return value is ignored, as there is no event to drop.
        tap.enabled = false;
        // A tap released before this runs hears nothing more.
        queue_source(*tap.loop, [this, id = id, type] {
            QnEventTapCallback callback;
            void* context;
            {
                std::lock_guard hold(mu_);
                auto it = state_->keys.taps.find(id);
                if (it == state_->keys.taps.end()) return;
                callback = it->second.callback;
                context = it->second.context;
            }
            callback(context, type, 0, 0);
        });
    }
}

std::vector<Platform::EventTapInfo> Platform::event_taps() {
    std::lock_guard lock(mu_);
    std::vector<EventTapInfo> out;
    for (const auto& [id, tap] : state_->keys.taps)
        out.push_back(EventTapInfo{tap.active_filter, tap.enabled});
    return out;
}

}  // namespace quendle::sim
