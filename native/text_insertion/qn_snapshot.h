#pragma once
// One look at the focused field, and the fixed rules that say whether a field
// may receive text and whether two looks denote the same field.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text_insertion/qn_drivers.h"

namespace quendle::qn {

inline constexpr std::int32_t kCapabilityExact = 1;
inline constexpr std::int32_t kCapabilityCompatible = 2;

struct QNInputSnapshot {
    std::int32_t pid = 0;
    std::uint32_t windowId = 0;
    std::int32_t capability = 0;  // set only on the snapshot accepted at capture
    std::string bundle;
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    bool disabled = false;
    bool readOnly = false;
    bool belongsToApp = false;
    ElementRef control = 0;
    std::optional<std::string> value;
    AXRange selection;
    bool hasSelection = false;
};
using SnapshotPtr = std::shared_ptr<const QNInputSnapshot>;

// The role rule: a secure text field never; no role yes; else only text roles.
bool qn_compat_role_allowed(const std::optional<std::string>& role,
                            const std::optional<std::string>& subrole);
bool qn_text_role_allowed(const std::optional<std::string>& role,
                          const std::optional<std::string>& subrole);
bool qn_control_role(const std::optional<std::string>& role);
bool qn_terminal(std::string_view bundle);

bool qn_paste_identity_matches(std::int32_t pid, std::uint32_t window, std::int32_t other_pid,
                               std::uint32_t other_window);
// The current snapshot still shows the captured field (value and caret included for exact targets).
bool qn_input_snapshots_match(const QNInputSnapshot* captured, const QNInputSnapshot* current);
// The field a delivery went to is still in front; its value and caret may have moved.
bool qn_delivery_identity(const QNInputSnapshot* captured, const QNInputSnapshot* current);

}  // namespace quendle::qn
