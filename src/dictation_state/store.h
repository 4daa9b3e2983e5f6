#pragma once
// The one published state of the newest native dictation. Publishers (the
// recorder side, the finishing and regeneration threads) offer a snapshot for
// every phase change; the store decides whether it is newer than what the
// pages already saw, numbers it and keeps it.
//
// Callers hold DICTATION_STATE for one operation and emit "dictation-state"
// only after releasing it. The capsule query reads the readiness gate's scope
// while holding DICTATION_STATE; the gate's lock is never held while taking it.

#include <cstdint>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "dictation_state/snapshot.h"

namespace quendle::dictation_state {

class DictationStateStore {
  public:
    // The accepted snapshot with its seq set, or none when it is refused: an
    // epoch below the highest one seen; a non-idle phase after "canceled" of
    // the same session and epoch text; a non-idle phase of an older session.
    // Sequence numbers grow by exactly one per accepted snapshot.
    std::optional<DictationSnapshot> publish(DictationSnapshot snapshot);

    // A copy of the current snapshot when it belongs to `scope` (present) under `epoch`.
    std::optional<DictationSnapshot> query(const std::optional<std::string>& scope,
                                           std::uint64_t epoch) const;
    // `query`, or else an owner-less current snapshot of `epoch` that carries no
    // result text and is preparing, error or canceled.
    std::optional<DictationSnapshot> query_capsule(const std::optional<std::string>& scope,
                                                   std::uint64_t epoch) const;
    // Clears the current snapshot when it is this session's and terminal.
    bool acknowledge(std::uint64_t session_id);
    // The current snapshot's epoch; none without one or when its text does not parse.
    std::optional<std::uint64_t> latest_epoch() const;

    const std::optional<DictationSnapshot>& current() const { return current_; }
    std::uint64_t last_seq() const { return last_seq_; }
    std::uint64_t highest_epoch() const { return highest_epoch_; }

  private:
    std::optional<DictationSnapshot> current_;
    std::uint64_t last_seq_ = 0;
    std::uint64_t highest_epoch_ = 0;
};

// The process-wide store behind its mutex (DICTATION_STATE), created once and
// never destroyed.
Guarded<DictationStateStore>& DICTATION_STATE();

}  // namespace quendle::dictation_state
