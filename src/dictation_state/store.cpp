#include "dictation_state/store.h"

#include "dictation_state/auth_epoch.h"

namespace quendle::dictation_state {

std::optional<DictationSnapshot> DictationStateStore::publish(DictationSnapshot snapshot) {
    const std::uint64_t epoch = parse_decimal_u64(snapshot.auth_epoch).value_or(0);
    if (epoch < highest_epoch_) return std::nullopt;
    // Raised before the session rules: a snapshot they refuse still proves that
    // its epoch exists, and every older recording must lose from now on.
    highest_epoch_ = epoch;

    if (current_) {
        // A canceled dictation stays canceled; only an idle reset may follow it.
        if (snapshot.session_id == current_->session_id &&
            snapshot.auth_epoch == current_->auth_epoch && current_->phase == Phase::canceled &&
            snapshot.phase != Phase::idle) {
            return std::nullopt;
        }
        // An older session can no longer overwrite a newer one, but an idle
        // reset of any session is accepted.
        if (snapshot.session_id < current_->session_id && snapshot.phase != Phase::idle)
            return std::nullopt;
    }
    snapshot.seq = ++last_seq_;
    current_ = snapshot;
    return snapshot;
}

std::optional<DictationSnapshot> DictationStateStore::query(const std::optional<std::string>& scope,
                                                            std::uint64_t epoch) const {
    if (!scope || !current_ || current_->local_scope_id != scope) return std::nullopt;
    if (current_->auth_epoch != std::to_string(epoch)) return std::nullopt;
    return current_;
}

std::optional<DictationSnapshot> DictationStateStore::query_capsule(
    const std::optional<std::string>& scope, std::uint64_t epoch) const {
    // The account's own snapshot always wins over the owner-less fallback.
    if (auto own = query(scope, epoch)) return own;
    if (!current_) return std::nullopt;
    const DictationSnapshot& c = *current_;
    const bool shown_phase =
        c.phase == Phase::preparing || c.phase == Phase::error || c.phase == Phase::canceled;
    const bool has_text = c.result_id || c.transcript || c.output || c.polished_text;
    if (c.local_scope_id || c.auth_epoch != std::to_string(epoch) || has_text || !shown_phase)
        return std::nullopt;
    return current_;
}

bool DictationStateStore::acknowledge(std::uint64_t session_id) {
    if (!current_ || current_->session_id != session_id || !current_->phase.is_terminal())
        return false;
    current_.reset();
    return true;
}

std::optional<std::uint64_t> DictationStateStore::latest_epoch() const {
    if (!current_) return std::nullopt;
    return parse_decimal_u64(current_->auth_epoch);
}

Guarded<DictationStateStore>& DICTATION_STATE() {
    static auto* state = new Guarded<DictationStateStore>();
    return *state;
}

}  // namespace quendle::dictation_state
