// Preflight and the snapshot of the focused field.
#include <string>

#include "text_insertion/qn_platform_environment.h"

namespace quendle::qn {
namespace {

constexpr double kMessagingTimeout = 0.25;
// With the pause below this bounds the wait at 10 x 50 ms, about half a second plus the time the
// attribute reads take.
constexpr int kElectronAttempts = 10;
constexpr Millis kElectronPause{50};
// The starting process counts as the first step, so the walk reaches at most seven generations
// above it.
constexpr int kAncestrySteps = 8;

// A boolean attribute that exists and reads false.
bool reads_false(AccessibilityDriver& ax, ElementRef element, std::string_view name) {
    // A missing attribute, a read error or a non-boolean value all give false here, so a field
    // that does not report the attribute is not treated as disabled or read-only.
    auto v = qn_attribute(ax, element, name);
    return v && v->kind == AXValue::Kind::boolean && !v->flag;
}

// 0 stands for "no element", and qn_attribute answers none for it, so lookups can be chained
// without a check in between.
ElementRef element_of(const std::optional<AXValue>& v) {
    return v && v->kind == AXValue::Kind::element ? v->element : 0;
}

}  // namespace

std::optional<AXValue> qn_attribute(AccessibilityDriver& ax, ElementRef element,
                                    std::string_view name) {
    if (!element) return std::nullopt;
    AXRead read = ax.copy_attribute(element, name);
    if (read.error != kAXErrorSuccess) return std::nullopt;
    return std::move(read.value);
}

std::optional<std::string> qn_string(AccessibilityDriver& ax, ElementRef element,
                                     std::string_view name) {
    auto v = qn_attribute(ax, element, name);
    if (!v || v->kind != AXValue::Kind::text) return std::nullopt;
    return std::move(v->text);
}

bool qn_electron(SystemDriver& system, const RunningApplication& app) {
    if (system.file_exists(app.bundle_path + "/Contents/Resources/app.asar")) return true;
    for (const auto& entry : system.directory_entries(app.bundle_path + "/Contents/Frameworks")) {
        // The first test accepts the word anywhere in the entry name; the second needs the whole
        // name to match.
        if (entry.find("Electron") != std::string::npos || entry == "Codex Framework.framework")
            return true;
    }
    return false;
}

// Takes the first layer 0 window of the process in the order the driver lists them; 0 means none
// was found, and snapshot() then gives up.
std::uint32_t qn_front_window_id(SystemDriver& system, std::int32_t pid) {
    for (const auto& w : system.on_screen_windows()) {
        if (w.owner_pid == pid && w.layer == 0) return w.number;
    }
    return 0;
}

// Walks up the parent chain from `pid`, which itself counts as a match. For pid 500 with parent
// 400 and grandparent 300, ancestor 300 is found on the third step. The walk ends without a match
// at pid 1 or below, at an unknown parent or when the steps run out.
bool qn_descendant(SystemDriver& system, std::int32_t pid, std::int32_t ancestor) {
    for (int step = 0; step < kAncestrySteps && pid > 1; ++step) {
        if (pid == ancestor) return true;
        auto parent = system.parent_pid(pid);
        if (!parent) return false;
        pid = *parent;
    }
    return false;
}

// The order decides which code is reported when several conditions fail at once: a missing
// permission comes before secure input.
std::int32_t QNPlatformEnvironment::preflight() {
    if (!d_.system.accessibility_trusted()) return QN_CODE_ACCESSIBILITY_DENIED;
    if (!d_.system.may_post_events()) return QN_CODE_POST_EVENT_DENIED;
    if (d_.system.secure_input_enabled()) return QN_CODE_SECURE_INPUT;
    return QN_CODE_NONE;
}

// Asks for the frontmost application on the main thread, then reads accessibility attributes on
// the calling thread. Returns null when there is no usable front application or window, or when
// the front application changed meanwhile. A missing focused element is not a failure: the
// snapshot then has no control, role or value. `capability` keeps its default here.
SnapshotPtr QNPlatformEnvironment::snapshot(std::int32_t policy, bool enable_accessibility) {
    struct Front {
        std::int32_t pid = 0;
        std::string bundle;
        bool electron = false;
    };
    auto front = qn_main(d_.main, [&]() -> std::optional<Front> {
        auto app = d_.system.frontmost_application();
        if (!app || app->pid <= 0) return std::nullopt;
        if (policy == QN_POLICY_OTHER_PROCESSES && app->pid == d_.system.own_pid())
            return std::nullopt;
        return Front{app->pid, app->bundle_id.value_or(""), qn_electron(d_.system, *app)};
    });
    if (!front) return nullptr;
    const std::uint32_t window = qn_front_window_id(d_.system, front->pid);
    if (window == 0) return nullptr;

    AccessibilityDriver& ax = d_.ax;
    const ElementRef app_element = ax.application_element(front->pid);
    ax.set_messaging_timeout(app_element, kMessagingTimeout);

    // Electron applications build their accessibility tree only when asked;
    // give it a moment at capture, but never make the main thread sleep.
    if (enable_accessibility && front->electron &&
        ax.set_attribute(app_element, "AXManualAccessibility", AXValue::of_bool(true)) ==
            kAXErrorSuccess &&
        !d_.main.is_main()) {
        // Waits until the focused element has a text control role. Running out of attempts is no
        // error; the capture goes on with whatever the application exposes by then.
        for (int attempt = 0; attempt < kElectronAttempts; ++attempt) {
            const ElementRef focused =
                element_of(qn_attribute(ax, app_element, "AXFocusedUIElement"));
            const bool ready = qn_control_role(qn_string(ax, focused, "AXRole"));
            // Each attempt fetches the focused element anew and needs only its role, so the
            // reference is given back before the next one.
            if (focused) ax.release(focused);
            if (ready) break;
            d_.clock.sleep_for(kElectronPause);
        }
    }

    auto focused_value = qn_attribute(ax, app_element, "AXFocusedUIElement");
    // The system-wide element is a fallback for when the application's own attribute cannot be
    // read.
    if (!focused_value) {
        const ElementRef system_wide = ax.system_wide_element();
        focused_value = qn_attribute(ax, system_wide, "AXFocusedUIElement");
        if (system_wide) ax.release(system_wide);
    }

    auto snap = std::make_shared<QNInputSnapshot>();
    snap->pid = front->pid;
    snap->windowId = window;
    snap->bundle = front->bundle;
    // Without a focused element there is nothing to contradict the front application, so this
    // stays true; with one, the checks below decide it.
    snap->belongsToApp = true;

    if (const ElementRef element = element_of(focused_value)) {
        ax.set_messaging_timeout(element, kMessagingTimeout);
        std::int32_t element_pid = 0;
        // The element may live in a helper process, so its owner may be the front process or a
        // descendant of it. An owner that cannot be read counts as foreign.
        snap->belongsToApp =
            ax.element_pid(element, element_pid) == kAXErrorSuccess &&
            (element_pid == front->pid || qn_descendant(d_.system, element_pid, front->pid));
        const ElementRef focused_window =
            element_of(qn_attribute(ax, app_element, "AXFocusedWindow"));
        const ElementRef element_window = element_of(qn_attribute(ax, element, "AXWindow"));
        // Only two known and different windows disprove ownership; many elements do not report
        // one, so a missing window is let through.
        if (focused_window && element_window && focused_window != element_window)
            snap->belongsToApp = false;
        // The snapshot carries this reference on for later comparison of controls, so it is not
        // released here as the application element is.
        snap->control = element;
        snap->role = qn_string(ax, element, "AXRole");
        snap->subrole = qn_string(ax, element, "AXSubrole");
        snap->disabled = reads_false(ax, element, "AXEnabled");
        snap->readOnly = reads_false(ax, element, "AXEditable");
        snap->value = qn_string(ax, element, "AXValue");
        auto range = qn_attribute(ax, element, "AXSelectedTextRange");
        if (range && range->kind == AXValue::Kind::range) {
            // A range that is present but unreadable leaves hasSelection false, and the
            // transaction then computes no expected value and skips verification.
            snap->hasSelection = range->range_readable;
            if (range->range_readable) snap->selection = range->range;
        }
    }
    if (app_element) ax.release(app_element);

    // The reads above take time, and the user may switch applications meanwhile. The snapshot is
    // dropped then, since its fields would describe an application no longer in front.
    const bool same_front = qn_main(d_.main, [&] {
        auto again = d_.system.frontmost_application();
        return again && again->pid == front->pid;
    });
    if (!same_front) return nullptr;
    return snap;
}

}  // namespace quendle::qn
