// Choosing how to deliver the text, and delivering it.
#include "common/unicode.h"
#include "text_insertion/qn_platform_environment.h"

namespace quendle::qn {
namespace {

// Comes to 1: the modifier bit moved down by eight.
constexpr std::uint32_t kCommandModifierState =
    0x100 >> 8;  // cmdKey, as a key translation wants it
constexpr double kMenuMessagingTimeout = 0.1;
// The menu bar is depth 0, so elements down to depth 5 are looked at.
constexpr int kMenuDepth = 5;
constexpr int kMenuBudget = 160;

bool is_element(const std::optional<AXValue>& v) {
    return v && v->kind == AXValue::Kind::element;
}

}  // namespace

// Index is key code. The lowest matching code wins when several keys type the letter; -1 means
// none does.
std::int32_t qn_find_v_keycode(const std::array<char16_t, 128>& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] == u'v' || units[i] == u'V') return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::uint64_t qn_paste_modifier_flags() {
    return 0x100000;
}

// Tries all 128 key codes with the command state applied, so a layout that changes its letters
// while command is held yields the key that counts during the shortcut. The ASCII-capable layout
// is used only when there is no current layout, not when the current one lacks a v.
std::int32_t qn_current_v_keycode(KeyboardDriver& keyboard) {
    std::uint64_t layout = keyboard.current_layout();
    if (!layout) layout = keyboard.ascii_capable_layout();
    if (!layout) return -1;
    std::array<char16_t, 128> units{};
    for (std::uint16_t key = 0; key < units.size(); ++key) {
        auto typed = keyboard.translate(layout, key, kCommandModifierState);
        // A failed, empty or multi-unit translation is stored as 0, which the search can't match.
        units[key] = typed && typed->size() == 1 ? (*typed)[0] : u'\0';
    }
    return qn_find_v_keycode(units);
}

// Depth-first search in which an element is tested before its children. `budget` is shared by
// reference across all branches, so one call from the menu bar visits at most 160 elements however
// wide the menus are.
ElementRef qn_find_paste_menu(AccessibilityDriver& ax, ElementRef element, int depth, int& budget) {
    if (!element || depth > kMenuDepth || budget <= 0) return 0;
    --budget;
    auto key = qn_string(ax, element, "AXMenuItemCmdChar");
    if (key && to_lower_unicode(*key) == "v") {
        auto modifiers = qn_attribute(ax, element, "AXMenuItemCmdModifiers");
        auto enabled = qn_attribute(ax, element, "AXEnabled");
        // A missing attribute or one of the wrong kind counts as no match, as do a disabled item
        // and nonzero modifiers. The search then goes on into the children and siblings.
        if (modifiers && modifiers->kind == AXValue::Kind::number && modifiers->number == 0 &&
            enabled && enabled->kind == AXValue::Kind::boolean && enabled->flag) {
            return element;
        }
    }
    auto children = qn_attribute(ax, element, "AXChildren");
    if (!children || children->kind != AXValue::Kind::array) return 0;
    for (const auto& child : children->items) {
        if (child.kind != AXValue::Kind::element) continue;
        if (ElementRef found = qn_find_paste_menu(ax, child.element, depth + 1, budget))
            return found;
    }
    return 0;
}

// Picks the first usable method: the keystroke, then the menu item, then setting the selected
// text. It leaves `keyCode` or `menuItem` in this environment for dispatch, so it has to run
// before dispatch on the same object.
std::int32_t QNPlatformEnvironment::prepareMethod(const QNInputSnapshot& snapshot) {
    const std::int32_t key = qn_main(d_.main, [&] { return qn_current_v_keycode(d_.keyboard); });
    if (key >= 0) {
        keyCode = static_cast<std::uint16_t>(key);
        return QN_METHOD_COMMAND_V;
    }
    const ElementRef app = d_.ax.application_element(snapshot.pid);
    d_.ax.set_messaging_timeout(app, kMenuMessagingTimeout);
    auto bar = qn_attribute(d_.ax, app, "AXMenuBar");
    int budget = kMenuBudget;
    // Assigned on both paths, so an item found by an earlier call doesn't survive when there is no
    // menu bar now.
    menuItem = is_element(bar) ? qn_find_paste_menu(d_.ax, bar->element, 0, budget) : 0;
    if (app) d_.ax.release(app);
    if (menuItem) return QN_METHOD_MENU_PASTE;

    // Searching from position 0 makes this a prefix test: "com.apple.TextEdit" passes,
    // "org.com.apple.x" does not.
    if (snapshot.bundle.rfind("com.apple.", 0) == 0 && snapshot.capability == kCapabilityExact &&
        snapshot.value && snapshot.hasSelection) {
        bool settable = false;
        // The call's own success and the reported flag are separate answers, and both are needed.
        if (d_.ax.is_attribute_settable(snapshot.control, "AXSelectedText", settable) ==
                kAXErrorSuccess &&
            settable) {
            return QN_METHOD_ACCESSIBILITY;
        }
    }
    return QN_METHOD_NONE;
}

// Runs `post` only after focus, clipboard and request have all passed, in that order. Any code
// other than QN_CODE_NONE therefore means nothing was posted. `is_current` is asked last, so a
// cancellation during the earlier checks still counts.
std::int32_t qn_dispatch_at_boundary(
    const QNInputSnapshot& captured,
    const std::function<std::optional<std::pair<std::int32_t, std::uint32_t>>()>& front,
    const std::function<std::int64_t()>& change, std::int64_t owned_change,
    const IsCurrent& is_current, const std::function<void()>& post) {
    auto now = front();
    if (!now || now->first != captured.pid || now->second != captured.windowId)
        return QN_CODE_FOCUS_DRIFT;
    if (change() != owned_change) return QN_CODE_CLIPBOARD_FAILED;
    if (!is_current()) return QN_CODE_REQUEST_CANCELED;
    post();
    return QN_CODE_NONE;
}

// Repeats the preflight and the field match, because time has passed since the capture. Every
// QN_DELIVERY_NOT_SENT result here is returned before any input has gone out.
RawReport QNPlatformEnvironment::dispatch(std::int32_t method, const std::string& text,
                                          const QNInputSnapshot& snapshot,
                                          std::int64_t owned_change,
                                          const IsCurrent& request_is_current) {
    if (const std::int32_t code = preflight()) return qn_result(QN_DELIVERY_NOT_SENT, code, method);
    // The captured policy is not passed in, so it is derived again from whether the target belongs
    // to our own process.
    const std::int32_t policy =
        snapshot.pid == d_.system.own_pid() ? QN_POLICY_ANY_PROCESS : QN_POLICY_OTHER_PROCESSES;
    SnapshotPtr fresh = this->snapshot(policy, false);
    if (!qn_input_snapshots_match(&snapshot, fresh.get())) {
        return qn_result(QN_DELIVERY_NOT_SENT, QN_CODE_FOCUS_DRIFT, method);
    }

    if (method == QN_METHOD_COMMAND_V) {
        KeyboardDriver& kb = d_.keyboard;
        // The events are created before the main-thread block, which leaves only the checks and
        // the posting inside it. Without a source, both events stay 0 and release_all skips them.
        const EventRef source = kb.create_source();
        const EventRef down = source ? kb.create_key_event(source, keyCode, true) : 0;
        const EventRef up = source ? kb.create_key_event(source, keyCode, false) : 0;
        auto release_all = [&] {
            for (EventRef ref : {down, up, source}) {
                if (ref) kb.release(ref);
            }
        };
        if (!source || !down || !up) {
            release_all();
            return qn_result(QN_DELIVERY_NOT_SENT, QN_CODE_DISPATCH_UNAVAILABLE,
                             QN_METHOD_COMMAND_V);
        }
        kb.set_flags(down, qn_paste_modifier_flags());
        kb.set_flags(up, qn_paste_modifier_flags());
        // Checks and keystroke in one main-thread block: nothing can run on
        // that thread between the last look at the target and the post.
        const std::int32_t boundary = qn_main(d_.main, [&] {
            auto front = [&]() -> std::optional<std::pair<std::int32_t, std::uint32_t>> {
                auto first = d_.system.frontmost_application();
                if (!first) return std::nullopt;
                const std::uint32_t window = qn_front_window_id(d_.system, first->pid);
                // The application is read again after the window lookup. If it changed in between,
                // the pid and window might not belong together, so the pair is dropped and
                // reported as focus drift.
                auto second = d_.system.frontmost_application();
                if (!second || second->pid != first->pid) return std::nullopt;
                return std::make_pair(first->pid, window);
            };
            return qn_dispatch_at_boundary(
                snapshot, front, [&] { return d_.pasteboard.change_count(); }, owned_change,
                request_is_current,
                [&] {
                    kb.post_hid(down);
                    kb.post_hid(up);
                });
        });
        release_all();
        if (boundary != QN_CODE_NONE)
            return qn_result(QN_DELIVERY_NOT_SENT, boundary, QN_METHOD_COMMAND_V);
        // Posting returns no answer from the application, so the most this can report is
        // unconfirmed.
        return qn_result(QN_DELIVERY_UNCONFIRMED, QN_CODE_UNCONFIRMED, QN_METHOD_COMMAND_V);
    }

    // This applies to setting the selected text as well: although `text` is passed directly there,
    // a changed clipboard still stops it.
    if (clipboardChange() != owned_change)
        return qn_result(QN_DELIVERY_NOT_SENT, QN_CODE_CLIPBOARD_FAILED, method);
    if (!request_is_current())
        return qn_result(QN_DELIVERY_NOT_SENT, QN_CODE_REQUEST_CANCELED, method);
    // An error from the accessibility call does not alter delivery or code; it is visible only in
    // `ax_status`.
    RawReport sent = qn_result(QN_DELIVERY_UNCONFIRMED, QN_CODE_UNCONFIRMED, method);
    if (method == QN_METHOD_MENU_PASTE && menuItem) {
        sent.ax_status = d_.ax.perform_action(menuItem, "AXPress");
        return sent;
    }
    if (method == QN_METHOD_ACCESSIBILITY && snapshot.control) {
        sent.ax_status =
            d_.ax.set_attribute(snapshot.control, "AXSelectedText", AXValue::of_text(text));
        return sent;
    }
    // Reached for an unknown method, and when the chosen one lacks its menu item or control.
    return qn_result(QN_DELIVERY_NOT_SENT, QN_CODE_DISPATCH_UNAVAILABLE, method);
}

}  // namespace quendle::qn
