/*
 * Carries effects from the threads that run transitions to one worker thread, where the recorder
 * is called. The first effect sent starts that worker, which takes items in queue order and binds
 * a recorder for each. A successful start arms two timers, and their expiry runs another
 * transition that can queue a further effect on the same channel. Queue, state and factory share
 * the channel's mutex; the worker lets go of it before calling the factory or the recorder, so a
 * sender holding the PTT lock is not held up by either.
 */
#include "macos/push_to_talk/ptt_effects.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/debug_log.h"

namespace quendle::macos {
namespace {

// Stands in until a recorder is registered: every start fails, so the machine
// forgets the session instead of waiting for a recording that never comes.
class NoRecorder final : public PttRecorder {
  public:
    bool start(std::uint8_t, std::uint64_t) override { return false; }
    void stop() override {}
    void stop_at_limit() override {}
    void cancel() override {}
    void set_mode(std::uint8_t) override {}
};

void arm_duration_timer(shell::App& app, std::uint64_t session, PttEffects& effects,
                        const char* thread_name, PttEffect (PushToTalk::*elapsed)(std::uint64_t),
                        const char* line) {
    // The callback keeps references to the application and the effects for the full 300 s, so both
    // must still exist when it runs. The session id is copied; once that session has ended, the
    // step yields an empty effect and no line is logged.
    effects.seams().scheduler.schedule(
        thread_name, kRecordingLimit, [&app, &effects, session, elapsed, line] {
            const PttEffect effect = transition(
                app, [&](PushToTalk& p) { return (p.*elapsed)(session); }, effects);
            if (!effect.empty()) debug_log(line);
        });
}

}  // namespace

// The state leaves `unopened` at the first send, for `open` or `failed`, and `closed` is final. A
// failed spawn is not tried again, so later effects are dropped too.
struct PttEffects::Channel {
    struct Item {
        shell::App* app;
        PttEffect effect;
    };
    enum class State { unopened, open, failed, closed };

    std::mutex mu;
    std::condition_variable changed;
    std::deque<Item> items;
    State state = State::unopened;
    bool worker_done = false;
    PttRecorderFactory factory;
};

Guarded<PushToTalk>& PTT() {
    static auto* ptt = new Guarded<PushToTalk>();
    return *ptt;
}

Guarded<PushToTalk>::Lock lock_ptt(Guarded<PushToTalk>& ptt) {
    return ptt.lock();
}

PttEffects::PttEffects(Guarded<PushToTalk>& ptt, PttSeams seams)
    : ptt_(ptt), seams_(seams), channel_(std::make_shared<Channel>()) {}

PttEffects::~PttEffects() {
    close();
}

void PttEffects::close() {
    std::unique_lock lock(channel_->mu);
    const bool worker_runs = channel_->state == Channel::State::open;
    channel_->state = Channel::State::closed;
    channel_->changed.notify_all();
    // The wait gives up the channel's lock, which lets the worker drain the queue. Handling an
    // item can need the PTT lock, so a caller must not hold that lock here, nor be the worker
    // itself. A repeated close finds the state already `closed` and returns without waiting.
    if (worker_runs) channel_->changed.wait(lock, [&] { return channel_->worker_done; });
}

void PttEffects::set_recorder_factory(PttRecorderFactory factory) {
    std::lock_guard lock(channel_->mu);
    channel_->factory = std::move(factory);
}

void PttEffects::send(shell::App& app, const PttEffect& effect) {
    std::lock_guard lock(channel_->mu);
    if (channel_->state == Channel::State::unopened) {
        // The worker owns a reference to the channel, so the last thing it
        // touches on its way out outlives this object.
        auto started = seams_.spawner.spawn("quendle-ptt-recorder",
                                            [this, channel = channel_] { serve(*channel); });
        // The channel's lock is still held, so the new thread cannot look at the queue before the
        // state is set and the first item is in.
        channel_->state = started ? Channel::State::open : Channel::State::failed;
    }
    if (channel_->state != Channel::State::open) return;
    channel_->items.push_back({&app, effect});
    channel_->changed.notify_all();
}

void PttEffects::serve(Channel& channel) {
    PttWorker worker;
    NoRecorder no_recorder;
    for (;;) {
        Channel::Item item;
        PttRecorderFactory factory;
        {
            std::unique_lock lock(channel.mu);
            channel.changed.wait(lock, [&] {
                return !channel.items.empty() || channel.state == Channel::State::closed;
            });
            // Emptiness decides, not the state: with two items queued at the close, both are still
            // handled and the third pass ends the thread.
            if (channel.items.empty()) {
                channel.worker_done = true;
                channel.changed.notify_all();
                return;
            }
            item = channel.items.front();
            channel.items.pop_front();
            factory = channel.factory;
        }
        // The bound recorder lives for this one item, so whatever must last from a Start to its
        // Stop has to be kept outside it. A factory that returns null falls back to `no_recorder`.
        std::unique_ptr<PttRecorder> bound = factory ? factory(*item.app) : nullptr;
        PttRecorder& recorder = bound ? *bound : no_recorder;
        if (auto started = worker.run(item.effect, ptt_, recorder)) {
            arm_product_limit(*item.app, *started, *this);
            arm_safety_cap(*item.app, *started, *this);
        }
    }
}

PttEffects& PTT_EFFECTS() {
    static auto* effects =
        new PttEffects(PTT(), PttSeams{system_clock(), thread_scheduler(), thread_spawner()});
    return *effects;
}

void arm_product_limit(shell::App& app, std::uint64_t session, PttEffects& effects) {
    arm_duration_timer(app, session, effects, "quendle-native-recording-limit",
                       &PushToTalk::product_limit_elapsed,
                       "native dictation: product duration reached, stopping");
}

void arm_safety_cap(shell::App& app, std::uint64_t session, PttEffects& effects) {
    arm_duration_timer(app, session, effects, "quendle-native-recording-cap",
                       &PushToTalk::cap_elapsed,
                       "native dictation: max duration reached, stopping");
}

}  // namespace quendle::macos
