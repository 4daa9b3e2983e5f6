/*
 * Turns one step of a dictation into an analytics observation, a stored snapshot, an event for the
 * pages and, on request, a visible overlay. The order matters: analytics reads the update before
 * its fields are moved into the snapshot, and the event and overlay follow only if the store
 * accepts that snapshot.
 */
#include "macos/session/publish.h"

#include "analytics/voice/trackers.h"
#include "common/unicode.h"
#include "dictation_state/owner.h"
#include "dictation_state/store.h"
#include "macos/overlay/overlay_layout.h"

namespace quendle::macos {

// Mode 0 and any unknown number both read as "dictation".
std::string_view native_mode_name(std::uint8_t mode) {
    switch (mode) {
        case 1:
            return "assistant";
        case 2:
            return "translation";
        default:
            return "dictation";
    }
}

void publish_native(shell::App& app, std::uint64_t session, std::uint8_t mode,
                    const std::optional<dictation_state::CapturedOwner>& owner,
                    dictation_state::Phase phase, dictation_state::NativeUpdate update,
                    bool show_overlay) {
    const std::string_view mode_name = native_mode_name(mode);
    // Only analytics depends on the owner still being current; a snapshot for an outdated owner is
    // built all the same and left to the store to judge.
    if (owner && dictation_state::owner_is_current(*owner)) {
        const std::optional<std::string_view> delivery =
            update.delivery ? std::optional(update.delivery->as_str()) : std::nullopt;
        // This view points into update.error, so it has to be used before the error is moved into
        // the snapshot below.
        const std::optional<std::string_view> error =
            update.error ? std::optional<std::string_view>(update.error->code) : std::nullopt;
        // Counts Unicode scalar values, not bytes: an "a" followed by a four-byte emoji gives 2,
        // not 5. Without a transcript the count is absent rather than 0.
        const std::optional<std::uint64_t> characters =
            update.transcript
                ? std::optional<std::uint64_t>(count_scalar_values(*update.transcript))
                : std::nullopt;
        analytics::voice::observe(session, mode_name, owner->scope, phase.as_str(), delivery, error,
                                  characters);
    }

    auto snapshot =
        dictation_state::DictationSnapshot::create(session, std::string(mode_name), phase);
    if (owner) {
        snapshot.local_scope_id = owner->scope;
        // The epoch travels as text, as the session number does for the overlay layout.
        snapshot.auth_epoch = std::to_string(owner->auth_epoch);
    }
    snapshot.started_at_ms = update.started_at_ms;
    snapshot.limit_ms = update.limit_ms;
    snapshot.device_name = std::move(update.device_name);
    snapshot.result_id = std::move(update.result_id);
    snapshot.transcript = std::move(update.transcript);
    snapshot.output = std::move(update.output);
    snapshot.polished_text = std::move(update.polished_text);
    snapshot.polish_status = update.polish_status;
    snapshot.polish_style = update.polish_style;
    snapshot.polish_error_code = std::move(update.polish_error_code);
    snapshot.delivery = update.delivery;
    snapshot.error = std::move(update.error);
    snapshot.notice = std::move(update.notice);

    auto accepted =
        dictation_state::DICTATION_STATE().with([&](dictation_state::DictationStateStore& store) {
            return store.publish(std::move(snapshot));
        });
    // A refused snapshot must reach neither the pages nor the overlay, or they would show a state
    // the store does not hold.
    if (!accepted) return;
    (void)app.emit("dictation-state", accepted->to_json());
    if (!show_overlay) return;
    // Laid out before it is shown, so the window does not appear with its previous geometry.
    layout_native_overlay(app, std::to_string(session), /*initial=*/true, 220, 0, 0);
    if (app.window_exists(shell::kOverlayLabel)) (void)app.show_window(shell::kOverlayLabel);
}

// The answer holds for the moment of the lookup only; a cancel may arrive right after, so ask
// again before each step that must not follow one.
bool session_not_canceled(std::uint64_t session, SessionControl& control) {
    return control.CANCELED_PROCESSING.with(
        [session](const std::set<std::uint64_t>& canceled) { return !canceled.count(session); });
}

}  // namespace quendle::macos
