// The native capsule's commands and the recovery command.
#include <cmath>

#include "config/system_opener.h"
#include "config/windows.h"
#include "dictation_state/result_commands.h"
#include "macos/overlay/board_commands.h"
#include "macos/overlay/overlay_layout.h"
#include "text_insertion/insertion.h"

namespace quendle::macos {
namespace {

// The part after the question mark selects the list within the privacy pane.
constexpr char kMicrophonePane[] =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
constexpr char kAccessibilityPane[] =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// Both bounds are inclusive; NaN and the infinities are refused.
bool within(double value, double low, double high) {
    return std::isfinite(value) && low <= value && value <= high;
}

// A notice height of 0 stands for no notice and skips the 36 to 54 range: 0 and 36 pass, 20 does
// not. The struct's defaults of 220, 0 and 0 are valid.
bool valid_sizes(const CapsuleLayoutSizes& s) {
    return within(s.capsule_width, 220, 300) &&
           (s.notice_height == 0 || within(s.notice_height, 36, 54)) &&
           within(s.notice_width, 0, 320);
}

// The capsule actions the overlay page offers, and what they recover.
std::optional<std::string> recovery_for(const std::string& action) {
    // Every name on the right has to be one that open_dictation_recovery accepts, so a new row
    // here may need a new case there.
    static const std::pair<const char*, const char*> kActions[] = {
        {"open_microphone", "microphone_settings"},
        {"open_accessibility", "accessibility_settings"},
        {"open_audio_settings", "audio_settings"},
        {"open_login", "sign_in"},
        {"open_history", "history"},
        {"recover_text", "details"}};
    for (const auto& [capsule, recovery] : kActions) {
        if (action == capsule) return std::string(recovery);
    }
    return std::nullopt;
}

// The result id of the session when the published snapshot of the gate's
// account at the current epoch still belongs to it.
std::optional<std::string> published_result_id(std::uint64_t session_id) {
    // Looks at the published snapshot, not the capsule's. If session 12 is asked for and the
    // snapshot belongs to 13, or there is no snapshot, the answer is none.
    const auto& ctx = dictation_state::process_results();
    return ctx.state->with([&](const dictation_state::DictationStateStore& store) {
        auto snapshot =
            store.query(dictation_state::native_gate_scope(*ctx.gate), ctx.epoch->get());
        return snapshot && snapshot->session_id == session_id ? snapshot->result_id : std::nullopt;
    });
}

}  // namespace

// The common gate of the capsule commands: they call it first and go on with the snapshot it
// returns, not with what the page claims about the session.
Result<dictation_state::DictationSnapshot, std::string> capsule_snapshot(
    const std::string& window_label, const std::string& session_id) {
    if (window_label != shell::kMainLabel && window_label != shell::kOverlayLabel)
        return make_err(std::string("forbidden window"));
    auto snapshot = dictation_state::get_capsule_dictation_state();
    // Compares text instead of parsing the page's string, so for session 12 only "12" matches;
    // "012" or "12 " counts as stale, and no parse error needs handling.
    if (!snapshot || std::to_string(snapshot->session_id) != session_id)
        return make_err(std::string("stale dictation session"));
    return std::move(*snapshot);
}

Result<void, std::string> set_native_overlay_layout(shell::App& app,
                                                    const std::string& window_label,
                                                    const std::string& session_id,
                                                    const CapsuleLayoutSizes& sizes) {
    if (auto snapshot = capsule_snapshot(window_label, session_id); !snapshot)
        return make_err(std::move(snapshot).error());
    // Checked after the session, so an outdated page hears that it is stale whatever sizes it
    // sent. Sizes out of range are refused, not clamped.
    if (!valid_sizes(sizes)) return make_err(std::string("invalid layout"));
    layout_native_overlay(app, session_id, false, sizes.capsule_width, sizes.notice_height,
                          sizes.notice_width);
    return {};
}

Result<bool, std::string> capsule_result_is_saved(const std::string& window_label,
                                                  const std::string& session_id) {
    auto snapshot = capsule_snapshot(window_label, session_id);
    if (!snapshot) return make_err(std::move(snapshot).error());
    const auto& s = snapshot.value();
    // True means that no unsaved text is held for this session in the snapshot's scope.
    return !dictation_state::session_has_unsaved_text(s.local_scope_id.value_or(""), s.session_id);
}

Result<void, std::string> copy_native_dictation_result(const std::string& window_label,
                                                       const std::string& session_id) {
    auto snapshot = capsule_snapshot(window_label, session_id);
    if (!snapshot) return make_err(std::move(snapshot).error());
    const auto& s = snapshot.value();
    // The output wins whenever it is present, even if empty; the transcript is copied only when
    // there is no output. `text` refers into `snapshot`, which outlives the copy.
    const auto& text = s.output ? s.output : s.transcript;
    if (!text) return make_err(std::string("result unavailable"));
    return copy_native_text(*text);
}

// Refusals come first: a wrong window or session, a dictation still running, then unsaved text
// without confirmation. After them the steps run from discarding to hiding, and only the hiding
// decides the reply.
Result<void, std::string> dismiss_native_dictation(shell::App& app, const std::string& window_label,
                                                   const std::string& session_id,
                                                   bool discard_unsaved, bool copied_unsaved) {
    auto snapshot = capsule_snapshot(window_label, session_id);
    if (!snapshot) return make_err(std::move(snapshot).error());
    const auto& s = snapshot.value();
    if (!s.phase.is_terminal()) return make_err(std::string("active dictation"));
    const bool confirmed = discard_unsaved || copied_unsaved;
    // The store is asked only when neither flag is set; with `copied_unsaved` alone true, the
    // dismissal goes ahead.
    if (!confirmed &&
        dictation_state::session_has_unsaved_text(s.local_scope_id.value_or(""), s.session_id))
        return make_err(std::string("unsaved text requires confirmation"));
    // Pending text is dropped only on confirmation; an unconfirmed dismissal gets here only when
    // nothing is unsaved.
    if (confirmed) dictation_state::discard_pending_session(s.session_id);
    // The anchor is saved while the overlay is still up, before the session is acknowledged and
    // the window hidden.
    save_native_overlay_anchor(app);
    (void)dictation_state::ack_dictation_state(s.session_id);
    return hide_dictation_board(app);
}

Result<void, std::string> request_native_overlay_action(shell::App& app,
                                                        const std::string& window_label,
                                                        const std::string& session_id,
                                                        const std::string& action) {
    auto snapshot = capsule_snapshot(window_label, session_id);
    if (!snapshot) return make_err(std::move(snapshot).error());
    // The page's name is translated rather than passed on, so the capsule can reach only the six
    // recoveries in the table.
    auto recovery = recovery_for(action);
    if (!recovery) return make_err(std::string("invalid action"));
    // Hands on the number from the snapshot, which spares converting the page's text.
    return open_dictation_recovery(app, *recovery, snapshot.value().session_id);
}

Result<void, std::string> open_dictation_recovery(shell::App& app, const std::string& action,
                                                  std::optional<std::uint64_t> session_id) {
    // The two settings panes return here: they need no session, leave the main window alone and
    // send no event.
    if (action == "microphone_settings") return config::open_system_url(kMicrophonePane, false);
    if (action == "accessibility_settings")
        return config::open_system_url(kAccessibilityPane, false);
    // Accepts recovery names, not capsule names: "sign_in" passes, "open_login" does not. An
    // unknown name is refused before the main window is touched.
    if (action != "sign_in" && action != "details" && action != "history" &&
        action != "audio_settings")
        return make_err(std::string("unsupported recovery action"));
    // A session that is no longer the published one does not stop the recovery; the page then gets
    // a null result id.
    const std::optional<std::string> result_id =
        session_id ? published_result_id(*session_id) : std::nullopt;
    // Restored before the event goes out, so the existence check below sees the window as this
    // call left it.
    config::restore_main_window(app);
    // Only the main page acts on it; without that window nobody would.
    if (app.window_exists(shell::kMainLabel)) {
        (void)app.emit(
            "dictation-recovery",
            Json{{"action", action}, {"resultId", result_id ? Json(*result_id) : Json(nullptr)}});
    }
    // Reports success even if the event was not sent, because the outcome of emit is discarded.
    return {};
}

}  // namespace quendle::macos
