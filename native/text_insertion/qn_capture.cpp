// Capturing the focused field as a target, and the flat handle around it.
#include "text_insertion/qn_environment.h"
#include "text_insertion/qn_platform_environment.h"

namespace quendle::qn {

std::shared_ptr<QNInsertionEnvironment> qn_make_platform_environment(const Drivers& drivers) {
    return std::make_shared<QNPlatformEnvironment>(drivers);
}

// The checks run in a fixed order and the first one that fails decides the reported code:
// arguments, preflight, a usable snapshot, app ownership, then the field itself. `info` and
// `report` may both be null.
std::shared_ptr<QNCapturedTarget> qn_capture_with_environment(
    std::shared_ptr<QNInsertionEnvironment> environment, std::int32_t policy, TargetInfo* info,
    RawReport* report) {
    auto fail = [&](std::int32_t code) -> std::shared_ptr<QNCapturedTarget> {
        if (report) *report = qn_result(QN_DELIVERY_NOT_SENT, code, QN_METHOD_NONE);
        return nullptr;
    };
    // Both outputs are reset before any check, so an early return leaves no pid or window from a
    // previous capture behind.
    if (info) *info = TargetInfo{};
    if (report) *report = qn_result(QN_DELIVERY_NOT_SENT, QN_CODE_NO_TARGET, QN_METHOD_NONE);
    if (!environment || (policy != QN_POLICY_OTHER_PROCESSES && policy != QN_POLICY_ANY_PROCESS)) {
        return fail(QN_CODE_NO_TARGET);
    }
    if (const std::int32_t code = environment->preflight()) return fail(code);
    SnapshotPtr snap = environment->snapshot(policy, true);
    if (!snap || snap->pid <= 0 || snap->windowId == 0) return fail(QN_CODE_NO_TARGET);
    if (!snap->belongsToApp) return fail(QN_CODE_FOCUS_DRIFT);
    // A disabled or read-only field is refused even when its role is a text role.
    if (snap->disabled || snap->readOnly || !qn_text_role_allowed(snap->role, snap->subrole)) {
        return fail(QN_CODE_UNSAFE_TARGET);
    }
    // The capability is set on a copy, which leaves the environment's own snapshot untouched.
    // Exact needs both a control role and a control element; a control role without an element is
    // only compatible, which later rules out QN_METHOD_ACCESSIBILITY.
    auto accepted = std::make_shared<QNInputSnapshot>(*snap);
    accepted->capability = qn_control_role(accepted->role) && accepted->control
                               ? kCapabilityExact
                               : kCapabilityCompatible;
    auto target = std::make_shared<QNCapturedTarget>(
        QNCapturedTarget{std::move(environment), accepted, policy});
    if (info) *info = TargetInfo{accepted->pid, accepted->windowId, accepted->capability};
    // Capturing sends nothing, so delivery reads QN_DELIVERY_NOT_SENT on success too. Success
    // shows in QN_CODE_NONE and the non-null target.
    if (report) *report = qn_result(QN_DELIVERY_NOT_SENT, QN_CODE_NONE, QN_METHOD_NONE);
    return target;
}

// Takes a new snapshot under the captured policy and compares it with the first one. A failing
// preflight counts as no match.
bool qn_text_target_matches(const QNCapturedTarget* target) {
    if (!target) return false;
    if (target->environment->preflight() != QN_CODE_NONE) return false;
    SnapshotPtr fresh = target->environment->snapshot(target->policy, false);
    return qn_input_snapshots_match(target->initial.get(), fresh.get());
}

}  // namespace quendle::qn

extern "C" {

RawReport qn_result(int32_t delivery, int32_t code, int32_t method) {
    return RawReport{delivery, code, method, 0};
}

// The caller owns the returned handle and gives it back through qn_text_target_release. Each
// capture gets its own environment, kept alive by the target.
qn_text_target* qn_text_target_capture(int32_t policy, TargetInfo* info, RawReport* report) {
    using namespace quendle::qn;
    auto target = qn_capture_with_environment(qn_make_platform_environment(platform_drivers()),
                                              policy, info, report);
    return target ? new qn_text_target{std::move(target)} : nullptr;
}

void qn_text_target_release(qn_text_target* target) {
    delete target;
}

// Without an `is_current` callback the request counts as current throughout. With one, any nonzero
// answer means current, and `context` must stay valid until this call returns.
RawReport qn_text_target_insert_guarded(qn_text_target* target, const char* text,
                                        qn_is_current_fn is_current, void* context) {
    return quendle::qn::qn_insert_guarded(
        target ? target->target.get() : nullptr, text,
        [is_current, context] { return !is_current || is_current(context) != 0; });
}

}  // extern "C"
