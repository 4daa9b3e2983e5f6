#pragma once
// PTT and PTT_EFFECTS: the one push-to-talk machine of the process, the
// channel that carries its effects to the recorder worker, and the two 300 s
// timers that the worker arms after a start.
//
// Lock order: PTT, then the channel's lock (taken only inside `transition`).
// The worker takes PTT alone and never calls the recorder while holding it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "common/guarded.h"
#include "common/time.h"
#include "macos/push_to_talk/ptt_machine.h"
#include "macos/push_to_talk/ptt_worker.h"
#include "shell/shell.h"

namespace quendle::macos {

inline constexpr Millis kRecordingLimit{300'000};

// The process-wide machine (PTT), created once and never destroyed.
Guarded<PushToTalk>& PTT();
// The PTT lock.
Guarded<PushToTalk>::Lock lock_ptt(Guarded<PushToTalk>& ptt = PTT());

// Binds a recorder to the application that came with an effect.
using PttRecorderFactory = std::function<std::unique_ptr<PttRecorder>(shell::App& app)>;

struct PttSeams {
    Clock& clock;          // the grace waits
    Scheduler& scheduler;  // "quendle-native-recording-limit" and "-cap"
    Spawner& spawner;      // "quendle-ptt-recorder" and "quendle-fn-action"
};

// The effect channel and its worker thread "quendle-ptt-recorder", which the
// first effect starts. Without a recorder factory every Start fails (the
// machine forgets the session) and the other effects find nothing to do.
class PttEffects {
  public:
    PttEffects(Guarded<PushToTalk>& ptt, PttSeams seams);
    // Closes the channel and waits for the worker to handle what is queued.
    ~PttEffects();
    // The destructor's work, for an owner that must see the worker finish
    // before it takes down what the worker uses. Later effects are dropped.
    void close();
    PttEffects(const PttEffects&) = delete;
    PttEffects& operator=(const PttEffects&) = delete;

    Guarded<PushToTalk>& ptt() { return ptt_; }
    const PttSeams& seams() const { return seams_; }

    void set_recorder_factory(PttRecorderFactory factory);

    // Queues the effect for the worker. Callers hold the PTT lock, so the
    // worker receives effects in the order in which the transitions ran. An
    // effect whose worker could not be started is dropped.
    void send(shell::App& app, const PttEffect& effect);

  private:
    struct Channel;
    void serve(Channel& channel);

    Guarded<PushToTalk>& ptt_;
    PttSeams seams_;
    std::shared_ptr<Channel> channel_;
};

// The process-wide channel (PTT_EFFECTS) on PTT and the real clock and threads.
PttEffects& PTT_EFFECTS();

namespace detail {
inline const PttEffect& effect_of(const PttEffect& effect) {
    return effect;
}
template <class Step>
const PttEffect& effect_of(const Step& step) {
    return step.effect;
}
}  // namespace detail

// Runs one machine operation under the PTT lock, queues its effect with the
// application and returns the operation's result (the effect included).
template <class Op>
auto transition(shell::App& app, Op&& op, PttEffects& effects = PTT_EFFECTS()) {
    auto held = lock_ptt(effects.ptt());
    auto step = std::forward<Op>(op)(*held);
    const PttEffect& effect = detail::effect_of(step);
    if (!effect.empty()) effects.send(app, effect);
    return step;
}

// The two 300 s timers of a started session. Both fire at the same moment;
// the first to find the session still recording stops it, the other (and
// any timer of an older session) finds nothing. Never cancelled.
void arm_product_limit(shell::App& app, std::uint64_t session, PttEffects& effects = PTT_EFFECTS());
void arm_safety_cap(shell::App& app, std::uint64_t session, PttEffects& effects = PTT_EFFECTS());

}  // namespace quendle::macos
