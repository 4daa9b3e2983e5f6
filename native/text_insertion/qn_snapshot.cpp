/*
 * Decides whether a focused field may take text and whether two looks at the screen show the same
 * field. Every rule works on plain values or finished snapshots and keeps no state. Two
 * comparisons share the process, window and role checks: the strict one guards the moment before a
 * paste, and the looser one follows the field afterwards, when the paste itself has changed its
 * contents. How much they demand depends on the capability of the captured snapshot, not of the
 * current one.
 */
#include "text_insertion/qn_snapshot.h"

#include <algorithm>
#include <array>

namespace quendle::qn {
namespace {

// Broader than the control roles below: it also admits containers such as groups, web areas and
// windows, which some applications report as the focused element.
constexpr std::array<std::string_view, 10> kTextRoles = {
    "AXTextField", "AXTextArea", "AXComboBox",   "AXSearchField", "AXWebArea",
    "AXGroup",     "AXUnknown",  "AXLayoutArea", "AXApplication", "AXWindow"};
constexpr std::array<std::string_view, 4> kControlRoles = {"AXTextField", "AXTextArea",
                                                           "AXComboBox", "AXSearchField"};
constexpr std::string_view kRefusedSubrole = "AXSecureTextField";
// Compared as whole, case-sensitive identifiers. Code editors are listed beside terminal programs,
// so multi-line text is refused for them too.
constexpr std::array<std::string_view, 9> kTerminalBundles = {"com.apple.Terminal",
                                                              "com.googlecode.iterm2",
                                                              "com.mitchellh.ghostty",
                                                              "dev.warp.Warp-Stable",
                                                              "org.alacritty",
                                                              "net.kovidgoyal.kitty",
                                                              "com.microsoft.VSCode",
                                                              "com.microsoft.VSCodeInsiders",
                                                              "com.todesktop.230313mzl4w4u92"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

}  // namespace

bool qn_compat_role_allowed(const std::optional<std::string>& role,
                            const std::optional<std::string>& subrole) {
    // Tested before the role, so a secure field is refused even when its role is missing or is an
    // allowed one.
    if (subrole && *subrole == kRefusedSubrole) return false;
    if (!role) return true;
    return listed(kTextRoles, *role);
}

bool qn_text_role_allowed(const std::optional<std::string>& role,
                          const std::optional<std::string>& subrole) {
    return qn_compat_role_allowed(role, subrole);
}

bool qn_control_role(const std::optional<std::string>& role) {
    return listed(kControlRoles, role.value_or(""));
}

bool qn_terminal(std::string_view bundle) {
    return listed(kTerminalBundles, bundle);
}

// A zero window or a non-positive pid never matches, not even itself: pid 500 with window 0 on
// both sides gives false, so two failed lookups cannot pass as one target.
bool qn_paste_identity_matches(std::int32_t pid, std::uint32_t window, std::int32_t other_pid,
                               std::uint32_t other_window) {
    return pid > 0 && window != 0 && pid == other_pid && window == other_window;
}

bool qn_input_snapshots_match(const QNInputSnapshot* captured, const QNInputSnapshot* current) {
    if (!captured || !current) return false;
    if (!current->belongsToApp || current->disabled || current->readOnly) return false;
    if (!qn_paste_identity_matches(captured->pid, captured->windowId, current->pid,
                                   current->windowId))
        return false;
    if (!qn_compat_role_allowed(current->role, current->subrole)) return false;
    // A target that is not exact is held only to the checks above; its control, selection and
    // value are not compared.
    if (captured->capability != kCapabilityExact) return true;
    if (!captured->control || !current->control || captured->control != current->control)
        return false;
    // A selection is compared only if one was captured. A caret captured at location 5 with length
    // 0 fails against location 6, and also against a current snapshot without a selection.
    if (captured->hasSelection &&
        (!current->hasSelection || current->selection.location != captured->selection.location ||
         current->selection.length != captured->selection.length)) {
        return false;
    }
    // If a value was captured, a current snapshot whose value can no longer be read does not
    // match.
    return !captured->value || current->value == captured->value;
}

// Used while polling after a delivery. It leaves out value and selection, since a successful paste
// changes both and would otherwise look like a lost field.
bool qn_delivery_identity(const QNInputSnapshot* captured, const QNInputSnapshot* current) {
    if (!captured || !current || !current->belongsToApp) return false;
    if (current->pid != captured->pid || current->windowId != captured->windowId) return false;
    if (current->disabled || current->readOnly ||
        !qn_compat_role_allowed(current->role, current->subrole)) {
        return false;
    }
    if (captured->capability != kCapabilityExact) return true;
    return captured->control && current->control && captured->control == current->control;
}

}  // namespace quendle::qn
