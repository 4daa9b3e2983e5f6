/*
 * Turns Fn presses, chords, timer expiries and commands into numbered recording sessions. A native
 * press hands out a grace ticket, and if nothing disturbs it the elapsed grace begins a session
 * that the next press stops. A chord begins one at once, or takes over the running one, and ties
 * its end to the release of Fn. Whichever step ends a session also clears `recording`, so later
 * steps find nothing and a session gets no second ending effect. The generations make old tickets
 * stale, so grace timers need no cancelling.
 */
#include "macos/push_to_talk/ptt_machine.h"

#include <algorithm>

namespace quendle::macos {

std::string_view fn_owner_name(FnOwner owner) {
    return owner == FnOwner::Webview ? "webview" : "native";
}

PttEffect PushToTalk::take_recording(PttEffect (*effect)(std::uint64_t)) {
    if (!recording) return {};
    const std::uint64_t session = *recording;
    recording.reset();
    return effect(session);
}

FnInputStep PushToTalk::fn_input(FnInputSource source, bool pressed, bool webview_owns_fn) {
    // The other monitors only confirm what the tap saw; letting them in would
    // count one press several times.
    if (source != FnInputSource::EventTap) return {};
    if (pressed) {
        FnDownStep down = fn_down(webview_owns_fn);
        return {down.effect, FnInputStep::Report{down.owner, down.ticket}};
    }
    OwnerStep up = fn_up();
    return {up.effect, FnInputStep::Report{up.owner, std::nullopt}};
}

FnDownStep PushToTalk::fn_down(bool webview_owns_fn) {
    if (fn_held || held_interrupted) return {{}, fn_owner, std::nullopt};
    fn_held = true;
    // Counted for each accepted press, even one that arms nothing. Three quick taps show why: the
    // first gets ticket {1, 0}, the second cancels it and gets none, the third gets {3, 0}. If the
    // first timer fires now, `grace_pending` is true again, but 1 differs from 3 and nothing
    // starts.
    press_generation += 1;
    const bool grace_was_pending = grace_pending;
    grace_pending = false;
    fn_owner = webview_owns_fn ? FnOwner::Webview : FnOwner::Native;
    if (fn_owner == FnOwner::Webview) return {{}, fn_owner, std::nullopt};
    if (recording) {
        stop_on_release = false;
        return {take_recording(&PttEffect::stop), fn_owner, std::nullopt};
    }
    // A second press within the first one's grace cancels the pending start.
    if (grace_was_pending) return {{}, fn_owner, std::nullopt};
    grace_pending = true;
    return {{}, fn_owner, GraceTicket{press_generation, chord_generation}};
}

OwnerStep PushToTalk::fn_up() {
    std::optional<FnOwner> owner;
    if (fn_held) owner = fn_owner;
    fn_held = false;
    held_interrupted = false;
    // The grace stays armed: a short tap still starts a dictation when it elapses.
    if (!stop_on_release) return {{}, owner};
    // The flag can outlive its recording, since a timer expiry or a failed start clears only
    // `recording`. The release then gets an empty effect.
    stop_on_release = false;
    return {take_recording(&PttEffect::stop), owner};
}

PttEffect PushToTalk::grace_elapsed(GraceTicket ticket) {
    if (!grace_pending || fn_owner != FnOwner::Native ||
        ticket.press_generation != press_generation ||
        ticket.chord_generation != chord_generation || recording) {
        return {};
    }
    return begin(0, false);
}

PttEffect PushToTalk::begin(std::uint8_t mode, bool stop_on_release_value) {
    grace_pending = false;
    session_counter += 1;
    recording = session_counter;
    stop_on_release = stop_on_release_value;
    return PttEffect::start(mode, session_counter);
}

PttEffect PushToTalk::chord(std::uint8_t mode) {
    chord_generation += 1;
    grace_pending = false;
    if (!fn_held || fn_owner != FnOwner::Native) return {};
    if (recording) {
        // Happens when Fn was held past the grace, or for a second chord in one hold. The session
        // keeps its id, but from here the release of Fn ends it.
        stop_on_release = true;
        return PttEffect::set_mode(mode, *recording);
    }
    return begin(mode, true);
}

void PushToTalk::interfere() {
    // With Fn up, other keys leave the grace of a short tap alone. `chord` differs: it drops a
    // pending grace even when Fn is up.
    if (!fn_held) return;
    chord_generation += 1;
    grace_pending = false;
}

OwnerStep PushToTalk::interrupt() {
    std::optional<FnOwner> owner;
    if (fn_held) owner = fn_owner;
    // A second interrupt during the same hold sees `fn_held` already false; the or keeps the mark
    // until the release.
    held_interrupted = held_interrupted || fn_held;
    fn_held = false;
    grace_pending = false;
    chord_generation += 1;
    stop_on_release = false;
    // An interrupted recording is kept and transcribed, not discarded.
    return {take_recording(&PttEffect::stop), owner};
}

PttEffect PushToTalk::finish_recording() {
    grace_pending = false;
    chord_generation += 1;
    stop_on_release = false;
    return take_recording(&PttEffect::stop);
}

PttEffect PushToTalk::cancel_recording() {
    grace_pending = false;
    chord_generation += 1;
    stop_on_release = false;
    PttEffect effect = take_recording(&PttEffect::cancel);
    // The worker may still be inside the recorder's start for this session. The remembered id
    // tells it afterwards to discard the audio and not to transcribe it.
    if (!effect.empty()) cancelled_sessions.push_back(effect.session);
    return effect;
}

PttEffect PushToTalk::finish_session(std::optional<std::uint64_t> session) {
    // An outdated id changes nothing, not even a pending grace. With no id the call goes through,
    // and drops that grace even when nothing records.
    if (session && !is_current(*session)) return {};
    return finish_recording();
}

PttEffect PushToTalk::cancel_session(std::optional<std::uint64_t> session) {
    if (session && !is_current(*session)) return {};
    return cancel_recording();
}

PttEffect PushToTalk::cap_elapsed(std::uint64_t session) {
    if (!is_current(session)) return {};
    return take_recording(&PttEffect::stop);
}

PttEffect PushToTalk::product_limit_elapsed(std::uint64_t session) {
    if (!is_current(session)) return {};
    return take_recording(&PttEffect::stop_at_limit);
}

void PushToTalk::start_failed(std::uint64_t session) {
    // The failure can arrive late: if session 1 was stopped and session 2 has begun, 2 must stay.
    if (is_current(session)) recording.reset();
}

bool PushToTalk::is_cancelled(std::uint64_t session) const {
    return std::find(cancelled_sessions.begin(), cancelled_sessions.end(), session) !=
           cancelled_sessions.end();
}

void PushToTalk::clear_cancelled(std::uint64_t session) {
    std::erase(cancelled_sessions, session);
}

}  // namespace quendle::macos
