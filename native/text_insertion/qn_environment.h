#pragma once
// The insertion environment: everything the capture and the transaction ask
// of the system, in one protocol, so that both are written without knowing
// which system answers. A fresh environment is made for every capture and
// lives as long as the captured target that holds it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quendle/native/qn_text_insertion.h"
#include "text_insertion/qn_drivers.h"
#include "text_insertion/qn_snapshot.h"

namespace quendle::qn {

using SavedItems = std::vector<PasteboardItem>;
using IsCurrent = std::function<bool()>;

class QNInsertionEnvironment {
  public:
    virtual ~QNInsertionEnvironment() = default;
    // 0, or the first failing check: 2 not trusted, 3 may not post events, 4 secure input.
    virtual std::int32_t preflight() = 0;
    virtual SnapshotPtr snapshot(std::int32_t policy, bool enable_accessibility) = 0;
    virtual std::optional<SavedItems> saveClipboard() = 0;
    virtual std::int64_t clipboardChange() = 0;
    virtual bool writeClipboard(const std::string& text, std::int64_t expected_change,
                                std::int64_t& owned_change) = 0;
    virtual void restoreClipboard(const SavedItems& saved, std::int64_t owned_change) = 0;
    virtual std::int32_t prepareMethod(const QNInputSnapshot& snapshot) = 0;
    virtual RawReport dispatch(std::int32_t method, const std::string& text,
                               const QNInputSnapshot& snapshot, std::int64_t owned_change,
                               const IsCurrent& request_is_current) = 0;
    virtual void waitMilliseconds(std::uint64_t ms) = 0;
    virtual std::uint64_t nowMilliseconds() = 0;
};

struct QNCapturedTarget {
    std::shared_ptr<QNInsertionEnvironment> environment;
    SnapshotPtr initial;
    std::int32_t policy = 0;
};

// Capture against a given environment; null with the reason in `report`.
std::shared_ptr<QNCapturedTarget> qn_capture_with_environment(
    std::shared_ptr<QNInsertionEnvironment> environment, std::int32_t policy, TargetInfo* info,
    RawReport* report);
// The target's field is still the focused one (same-field rule against a fresh snapshot).
bool qn_text_target_matches(const QNCapturedTarget* target);
// The guarded transaction against a captured target.
RawReport qn_insert_guarded(const QNCapturedTarget* target, const char* text,
                            const IsCurrent& is_current);

// The value the field should hold once the text replaced the selection (UTF-16
// units); none when the value is missing or the range does not fit it.
std::optional<std::string> qn_expected_paste_value(const std::optional<std::string>& value,
                                                   std::int64_t location, std::int64_t length,
                                                   const std::string& text);
bool qn_paste_value_confirmed(const std::optional<std::string>& prior,
                              const std::optional<std::string>& expected,
                              const std::optional<std::string>& current);

// Makes the environment the flat functions use, over the platform's drivers.
std::shared_ptr<QNInsertionEnvironment> qn_make_platform_environment(const Drivers& drivers);

}  // namespace quendle::qn

// The flat interface's handle: one strong reference to a captured target.
struct qn_text_target {
    std::shared_ptr<quendle::qn::QNCapturedTarget> target;
};
