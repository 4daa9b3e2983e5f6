#include "text_insertion/native_target.h"

#include <string>

namespace quendle::text_insertion {
namespace {

// The platform layer's callback. Whatever the check does, nothing unwinds
// into the platform layer.
int32_t call_is_current(void* context) {
    return ask_is_current(*static_cast<const IsCurrentCheck*>(context)) ? 1 : 0;
}

}  // namespace

bool ask_is_current(const IsCurrentCheck& is_current) noexcept {
    try {
        return is_current();
    } catch (...) {
        return false;
    }
}

Result<NativeTarget, InsertionReport> NativeTarget::capture(std::int32_t policy) {
    TargetInfo info{};
    RawReport raw{};
    qn_text_target* handle = qn_text_target_capture(policy, &info, &raw);
    if (!handle) return make_err(native::decode(raw));
    return NativeTarget{std::make_shared<Shared>(handle), info.pid, info.window, info.capability};
}

InsertionReport NativeTarget::insert_if_current(const NativeTarget& target, std::string_view text,
                                                const IsCurrentCheck& is_current) {
    if (text.find('\0') != std::string_view::npos)
        return InsertionReport::failure(InsertionCode::InvalidText);
    const std::string terminated(text);
    // Lock order: the target's own lock, then PASTE_TRANSACTION. Neither is
    // ever taken on the main thread, which the transaction waits on.
    std::lock_guard target_lock(target.shared->lock);
    return serialized_paste([&] {
        RawReport raw = qn_text_target_insert_guarded(target.shared->owner.get(),
                                                      terminated.c_str(), call_is_current,
                                                      const_cast<IsCurrentCheck*>(&is_current));
        return native::decode(raw);
    });
}

std::mutex& PASTE_TRANSACTION() {
    static auto* lock = new std::mutex();
    return *lock;
}

InsertionReport serialized_paste(const std::function<InsertionReport()>& insertion) {
    std::lock_guard lock(PASTE_TRANSACTION());
    return insertion();
}

}  // namespace quendle::text_insertion
