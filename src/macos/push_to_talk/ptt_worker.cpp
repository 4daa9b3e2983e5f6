/*
 * Applies one effect at a time to the recorder and keeps in `active` the session the recorder is
 * running, which can lag behind the machine's `recording`. The PTT lock is held only for short
 * looks at the machine, not during recorder calls, so a session can end while its start is under
 * way. A start therefore checks the machine both before and after.
 */
#include "macos/push_to_talk/ptt_worker.h"

namespace quendle::macos {
namespace {

using Tag = PttEffect::Tag;

std::optional<std::uint64_t> start_session(PttWorker& worker, const PttEffect& effect,
                                           Guarded<PushToTalk>& ptt, PttRecorder& recorder) {
    const std::uint64_t s = effect.session;
    // Finished or cancelled before the worker reached it.
    if (!ptt.with([s](const PushToTalk& p) { return p.is_current(s); })) return std::nullopt;
    if (!recorder.start(effect.mode, s)) {
        // Otherwise the next Fn press would stop a session that never ran, when it should arm a
        // new one.
        ptt.with([s](PushToTalk& p) { p.start_failed(s); });
        return std::nullopt;
    }
    struct Fate {
        bool current;
        bool cancelled;
    };
    // Both answers come from one hold of the lock, so they describe the same moment.
    const Fate fate = ptt.with([s](const PushToTalk& p) {
        return Fate{p.is_current(s), p.is_cancelled(s)};
    });
    if (fate.current) {
        worker.active = s;
        return s;
    }
    // Ended while the recorder was starting. `active` stays unset, so the Stop
    // or Cancel already queued for the session finds nothing left to do.
    if (fate.cancelled) {
        recorder.cancel();
    } else {
        recorder.stop();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> PttWorker::run(const PttEffect& effect, Guarded<PushToTalk>& ptt,
                                            PttRecorder& recorder) {
    // False while `active` is empty, so effects for a session that never got going leave the
    // recorder alone.
    const bool is_active = active == effect.session;
    switch (effect.tag) {
        case Tag::None:
            return std::nullopt;
        case Tag::Start:
            return start_session(*this, effect, ptt, recorder);
        case Tag::Stop:
            if (!is_active) return std::nullopt;
            active.reset();
            recorder.stop();
            return std::nullopt;
        case Tag::StopAtLimit:
            if (!is_active) return std::nullopt;
            active.reset();
            recorder.stop_at_limit();
            return std::nullopt;
        case Tag::Cancel:
            if (is_active) {
                active.reset();
                recorder.cancel();
            }
            // Done even for an inactive session, or its id would stay in the list for good.
            ptt.with([s = effect.session](PushToTalk& p) { p.clear_cancelled(s); });
            return std::nullopt;
        case Tag::SetMode:
            if (is_active) recorder.set_mode(effect.mode);
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace quendle::macos
