/*
 * Ends dictations from outside the recorder: by command, on a lost input device or on an account
 * change. Requests go to the push-to-talk machine first, and a cancel it does not act on falls
 * back to the published snapshot, where a session still being processed is marked and published as
 * canceled. The stop gate and the start instant are the state that a start and the following stop
 * share. An account change reuses the cancel path, then replaces the published state with an idle
 * snapshot and takes down a stale board.
 */
#include "macos/session/session_control.h"

#include "common/debug_log.h"
#include "config/settings.h"
#include "dictation_state/auth_epoch.h"
#include "dictation_state/delivery.h"
#include "dictation_state/result_commands.h"
#include "dictation_state/store.h"
#include "macos/finishing/finishing_step.h"
#include "macos/session/native_recording.h"
#include "macos/session/publish.h"

namespace quendle::macos {

void NativeRecorderStopGate::begin() {
    std::lock_guard hold(mu_);
    stopping_ = true;
}

void NativeRecorderStopGate::finish() {
    {
        std::lock_guard hold(mu_);
        stopping_ = false;
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    changed_.notify_all();
}

void NativeRecorderStopGate::wait() {
    std::unique_lock hold(mu_);
    // The predicate absorbs spurious wakeups and lets the call return at once when no stop is in
    // progress.
    changed_.wait(hold, [this] { return !stopping_; });
}

SessionControl::SessionControl()
    : SessionControl(system_clock(), thread_spawner(), PTT_EFFECTS()) {}

SessionControl::SessionControl(Clock& c, Spawner& s, PttEffects& e)
    : clock(c), spawner(s), effects(e), finish_body(finish_without_transcribing) {}

SessionControl& session_control() {
    static auto* control = [] {
        auto* made = new SessionControl();
        // The process's instance gets the transcribing body here; an object built directly keeps
        // finish_without_transcribing.
        made->finish_body = native_dictation_finalize_transcribe_and_finish;
        return made;
    }();
    return *control;
}

std::uint64_t take_native_recording_duration(SessionControl& control) {
    // The exchange empties the slot in the same locked step, so a second call for one recording
    // yields 0.
    const auto started =
        control.NATIVE_RECORDING_STARTED_AT.with([](auto& at) { return std::exchange(at, {}); });
    if (!started) return 0;
    const std::uint64_t now = control.clock.steady_ms();
    // Started at 1000 and now 4500 gives 3500. A now at or before the start gives 0 instead of
    // wrapping the unsigned difference.
    return now > *started ? now - *started : 0;
}

std::uint64_t finalize_native_recording(SessionControl& control,
                                        const std::function<void()>& stop) {
    // Measured before the stop, so the time the recorder needs to shut down is not counted.
    const std::uint64_t duration = take_native_recording_duration(control);
    stop();
    return duration;
}

bool finish_native_dictation(shell::App& app, std::optional<std::uint64_t> session,
                             SessionControl& control) {
    return !transition(
                app, [&](PushToTalk& p) { return p.finish_session(session); }, control.effects)
                .empty();
}

bool cancel_native_dictation(shell::App& app, std::optional<std::uint64_t> session,
                             SessionControl& control) {
    if (!transition(
             app, [&](PushToTalk& p) { return p.cancel_session(session); }, control.effects)
             .empty())
        return true;
    const auto snapshot = dictation_state::get_capsule_dictation_state();
    // The fallback needs an explicit session id that matches the published one. A cancel without
    // an id can therefore act through the machine but not here, and a session that has reached a
    // terminal phase stays as it ended.
    if (!snapshot || !session || snapshot->session_id != *session || snapshot->phase.is_terminal())
        return false;
    // Marked before the pending result is settled, so a processing stage that tests
    // session_not_canceled in between already sees the cancel.
    control.CANCELED_PROCESSING.with([&](std::set<std::uint64_t>& s) { s.insert(*session); });
    if (snapshot->mode == "dictation") {
        (void)dictation_state::finish_unselected_pending(app, config::dictation_server_id(),
                                                         *session, std::nullopt);
    } else {
        dictation_state::discard_pending_session(*session);
    }
    std::optional<dictation_state::CapturedOwner> owner;
    if (snapshot->local_scope_id)
        owner =
            dictation_state::CapturedOwner{*snapshot->local_scope_id, config::dictation_server_id(),
                                           dictation_state::auth_epoch()};
    // Reverse of native_mode_name; a name other than these two falls back to 0.
    const std::uint8_t mode = snapshot->mode == "assistant"     ? 1
                              : snapshot->mode == "translation" ? 2
                                                                : 0;
    dictation_state::NativeUpdate update;
    update.notice = dictation_state::Coded("processing_canceled");
    publish_native(app, *session, mode, owner, dictation_state::Phase::canceled, std::move(update),
                   /*show_overlay=*/true);
    return true;
}

void on_recording_device_lost(shell::App& app, std::uint64_t session, SessionControl& control) {
    if (!control.NATIVE_RECORDING.load()) return;
    debug_log("native dictation: input device of session " + std::to_string(session) +
              " disconnected");
    // Stored ahead of the finish, so the stop it triggers can already find the session marked as
    // disconnected.
    control.NATIVE_DEVICE_LOST_SESSION.store(session);
    (void)finish_native_dictation(app, session, control);
}

void on_auth_epoch_changed(shell::App& app, std::uint64_t epoch, SessionControl& control) {
    using dictation_state::DictationStateStore;
    // Copies out just the session and its epoch, so the cancel below runs without this lock held.
    const auto recorded = control.ACTIVE_NATIVE_RECORDING.with(
        [](const std::optional<ActiveNativeRecording>& r)
            -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
            if (!r) return std::nullopt;
            return std::pair(r->session, r->owner.auth_epoch);
        });
    if (recorded && dictation_state::captured_before(recorded->second, epoch))
        (void)cancel_native_dictation(app, recorded->first, control);

    auto idle = dictation_state::DictationSnapshot::create(
        control.NATIVE_LATEST_SESSION.load(), "dictation", dictation_state::Phase::idle);
    idle.auth_epoch = std::to_string(epoch);
    // The epoch the board showed is read with the publish, under one hold: once
    // the idle snapshot is in, the store names the new epoch, and a hide that
    // read it only then would leave the old account's board on screen.
    std::optional<std::uint64_t> shown_epoch;
    auto accepted = dictation_state::DICTATION_STATE().with([&](DictationStateStore& store) {
        shown_epoch = store.latest_epoch();
        return store.publish(std::move(idle));
    });
    const std::optional<std::uint64_t> idle_seq =
        accepted ? std::optional<std::uint64_t>(accepted->seq) : std::nullopt;

    // The overlay belongs to the event-loop thread. When it runs, a dictation of
    // the new account may have replaced the idle snapshot; its board stays.
    auto hide_stale_board = [&app, epoch, shown_epoch, idle_seq] {
        // While the idle snapshot is still current, the epoch seen before it was published
        // decides. If a newer snapshot replaced it, or the store refused it, the store's own
        // latest epoch decides, which keeps a board of the new account on screen.
        const bool stale = dictation_state::DICTATION_STATE().with([&](DictationStateStore& store) {
            const bool idle_current =
                idle_seq && store.current() && store.current()->seq == *idle_seq;
            const auto latest = idle_current ? shown_epoch : store.latest_epoch();
            return dictation_state::board_hidden_for(latest, epoch);
        });
        if (stale) (void)app.hide_window(shell::kOverlayLabel);
    };
    if (app.on_main_thread()) {
        hide_stale_board();
    } else {
        app.post_to_main(hide_stale_board);
    }
    if (accepted) (void)app.emit("dictation-state", accepted->to_json());
}

}  // namespace quendle::macos
