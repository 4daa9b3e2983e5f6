#pragma once
// The recorder side of push-to-talk: the one place where the machine's
// effects become recorder calls. It runs on "quendle-ptt-recorder" alone, so
// the recorder calls of all sessions are serialised.

#include <cstdint>
#include <optional>

#include "common/guarded.h"
#include "macos/push_to_talk/ptt_machine.h"

namespace quendle::macos {

// What the worker drives; one is bound to the application of each effect.
class PttRecorder {
  public:
    virtual ~PttRecorder() = default;
    // True when the recording started.
    virtual bool start(std::uint8_t mode, std::uint64_t session) = 0;
    virtual void stop() = 0;
    virtual void stop_at_limit() = 0;
    virtual void cancel() = 0;
    virtual void set_mode(std::uint8_t mode) = 0;
};

struct PttWorker {
    // The session whose recording the recorder runs, as far as the worker knows.
    std::optional<std::uint64_t> active;

    // Handles one effect. The PTT lock is taken only for short checks and never
    // while the recorder runs. Returns the session that has just started and is
    // still current, whose timers the caller arms.
    std::optional<std::uint64_t> run(const PttEffect& effect, Guarded<PushToTalk>& ptt,
                                     PttRecorder& recorder);
};

}  // namespace quendle::macos
