/*
 * Decodes what a page sends, refuses what is out of range, and drives the overlay window as a
 * dictation board. A call enters through a row of the command table, whose lambda reads the
 * arguments by name and passes them to a typed function; that function's result becomes the reply.
 * Showing the board runs every check before its first effect, then settles the form, the place,
 * the preparing flag and the event, and shows the window last. The flag is shared process state,
 * reached through one accessor.
 */
#include "macos/overlay/board_commands.h"

#include "common/unicode.h"
#include "config/settings.h"
#include "macos/overlay/board_placement.h"
#include "macos/overlay/displays.h"
#include "macos/overlay/overlay_layout.h"

namespace quendle::macos {
namespace {

// Both limits count Unicode scalar values, not bytes, and are inclusive: 200,000 Chinese
// characters at three UTF-8 bytes each pass with about 600,000 bytes, and one more character is
// refused.
constexpr std::size_t kMaxBoardText = 200'000;
constexpr std::size_t kMaxBoardNotice = 500;
// Compared exactly, case included, so "Recording" is refused.
constexpr const char* kBoardStates[] = {"preparing", "recording", "transcribing",
                                        "thinking",  "result",    "error"};
// A request without a mode becomes "dictation" before this list is consulted; a mode that is
// present but empty is refused.
constexpr const char* kBoardModes[] = {"dictation", "assistant", "translation"};

// N is deduced from the array, so a name added to a list needs no count changed elsewhere.
template <std::size_t N>
bool one_of(const std::string& value, const char* const (&names)[N]) {
    for (const char* name : names) {
        if (value == name) return true;
    }
    return false;
}

// "dictation-board": twelve keys in this order, absent values null; the
// board supplies no notice code, parameters or device name.
Json board_event(const DictationBoardRequest& r, const std::string& mode,
                 const std::string& target_language) {
    // Generic because the optionals hold strings as well as numbers. Only an absent value turns
    // into null: an empty text or a start time of 0 is sent as it is.
    auto optional = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
    // `mode` and the target language arrive already resolved, so the page never sees null for
    // them, while "language" is read from the settings at the moment of the event.
    return Json{{"state", r.state},
                {"text", optional(r.text)},
                {"notice", optional(r.notice)},
                {"language", config::dictation_language()},
                {"mode", mode},
                {"translationTargetLanguage", target_language},
                {"sessionId", optional(r.session_id)},
                {"startedAtMs", optional(r.started_at_ms)},
                {"limitMs", optional(r.limit_ms)},
                {"code", nullptr},
                {"params", nullptr},
                {"deviceName", nullptr}};
}

}  // namespace

// Allocated on the first call and never freed, so a thread still running while the process exits
// can go on using it.
std::atomic<bool>& DICTATION_BOARD_PREPARING() {
    static auto* preparing = new std::atomic<bool>(false);
    return *preparing;
}

// The checks run in a fixed order and the first failure is the one reported; up to the window's
// existence check nothing has been changed.
Result<void, std::string> present_dictation_board(shell::App& app, const DictationBoardRequest& r) {
    if (!one_of(r.state, kBoardStates))
        return make_err(std::string("invalid dictation board state"));
    if (r.text && count_scalar_values(*r.text) > kMaxBoardText)
        return make_err(std::string("dictation board text is too long"));
    if (r.notice && count_scalar_values(*r.notice) > kMaxBoardNotice)
        return make_err(std::string("dictation board notice is too long"));
    const std::string mode = r.mode.value_or("dictation");
    if (!one_of(mode, kBoardModes)) return make_err(std::string("invalid dictation mode"));
    // The target is checked in every mode, dictation included, because each event carries it. The
    // current setting fills in for a missing one and goes through the same check.
    const std::string target = r.target_language.value_or(config::translation_target_language());
    if (auto checked = config::parse_translation_target_language(target); !checked)
        return make_err(std::move(checked).error());
    // Taken before anything is changed, so the placement below depends on whether the board was
    // visible when the call arrived.
    const shell::WindowState overlay = app.window_state(shell::kOverlayLabel);
    if (!overlay.exists) return make_err(std::string("dictation board window is unavailable"));

    // Comes before the placement, which reads the window's size.
    legacy_overlay(app);
    // A visible board keeps its position.
    if (!overlay.visible) position_dictation_board(app, shell::kOverlayLabel);
    // The other five states store false, so showing "recording" after "preparing" also ends the
    // preparing state.
    DICTATION_BOARD_PREPARING().store(r.state == "preparing");
    // Sent before the window is shown; if it fails, the call ends here and a hidden board stays
    // hidden.
    if (auto emitted = app.emit("dictation-board", board_event(r, mode, target)); !emitted)
        return emitted;
    return app.show_window(shell::kOverlayLabel);
}

Result<void, std::string> hide_dictation_board(shell::App& app) {
    if (!app.window_exists(shell::kOverlayLabel))
        return make_err(std::string("dictation board window is unavailable"));
    // Read while the window still stands where the user left it. Failing to remember the position
    // does not keep the window from being hidden.
    remember_board_position(app, shell::kOverlayLabel);
    return app.hide_window(shell::kOverlayLabel);
}

// Argument names are the pages' camelCase keys. In a row with several arguments, the first that
// cannot be decoded ends the call before the function behind it runs.
void register_overlay_commands(commands::CommandTable& table) {
    using commands::CommandContext;
    using commands::CommandResult;
    using commands::Run;
    using commands::text_reply;
    table.add({"show_dictation_board", Run::sync, [](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(state, c.args.required<std::string>("state"));
                   QUENDLE_TRY(text, c.args.optional<std::string>("text"));
                   QUENDLE_TRY(notice, c.args.optional<std::string>("notice"));
                   QUENDLE_TRY(mode, c.args.optional<std::string>("mode"));
                   QUENDLE_TRY(target, c.args.optional<std::string>("targetLanguage"));
                   // A number here and in the recovery row; the capsule rows take the session as
                   // text, which is matched against the number's decimal form.
                   QUENDLE_TRY(session, c.args.optional<std::uint64_t>("sessionId"));
                   QUENDLE_TRY(started, c.args.optional<std::uint64_t>("startedAtMs"));
                   QUENDLE_TRY(limit, c.args.optional<std::uint64_t>("limitMs"));
                   // Filled by position, so this list must follow the field order of
                   // DictationBoardRequest: swapping two of the optional strings would still
                   // compile.
                   return text_reply(present_dictation_board(
                       c.app, {state, text, notice, mode, target, session, started, limit}));
               }});
    table.add({"hide_dictation_board", Run::sync, [](CommandContext& c) -> CommandResult {
                   return text_reply(hide_dictation_board(c.app));
               }});
    table.add({"native_overlay_hovered", Run::sync,
               [](CommandContext&) -> CommandResult { return Json(overlay_hovered()); }});
    table.add({"set_native_overlay_layout", Run::sync, [](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(session, c.args.required<std::string>("sessionId"));
                   QUENDLE_TRY(width, c.args.required<double>("capsuleWidth"));
                   QUENDLE_TRY(height, c.args.required<double>("noticeHeight"));
                   QUENDLE_TRY(notice_width, c.args.required<double>("noticeWidth"));
                   // Also filled by position, with three doubles: capsule width, notice height,
                   // notice width.
                   return text_reply(set_native_overlay_layout(c.app, c.window_label, session,
                                                               {width, height, notice_width}));
               }});
    table.add({"capsule_result_is_saved", Run::sync, [](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(session, c.args.required<std::string>("sessionId"));
                   auto saved = capsule_result_is_saved(c.window_label, session);
                   // Answers with a boolean instead of going through text_reply, so it wraps the
                   // error text as JSON itself.
                   if (!saved) return make_err(Json(std::move(saved).error()));
                   return Json(saved.value());
               }});
    table.add({"copy_native_dictation_result", Run::sync, [](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(session, c.args.required<std::string>("sessionId"));
                   return text_reply(copy_native_dictation_result(c.window_label, session));
               }});
    table.add({"dismiss_native_dictation", Run::sync, [](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(session, c.args.required<std::string>("sessionId"));
                   // Both flags are required, so the page has to state each one; either being true
                   // counts as the user's confirmation.
                   QUENDLE_TRY(discard, c.args.required<bool>("discardUnsaved"));
                   QUENDLE_TRY(copied, c.args.required<bool>("copiedUnsaved"));
                   return text_reply(
                       dismiss_native_dictation(c.app, c.window_label, session, discard, copied));
               }});
    table.add({"request_native_overlay_action", Run::sync, [](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(session, c.args.required<std::string>("sessionId"));
                   QUENDLE_TRY(action, c.args.required<std::string>("action"));
                   return text_reply(
                       request_native_overlay_action(c.app, c.window_label, session, action));
               }});
    table.add({"open_dictation_recovery", Run::sync, [](CommandContext& c) -> CommandResult {
                   QUENDLE_TRY(action, c.args.required<std::string>("action"));
                   // Without a session the recovery still runs, but its event carries a null
                   // result id.
                   QUENDLE_TRY(session, c.args.optional<std::uint64_t>("sessionId"));
                   return text_reply(open_dictation_recovery(c.app, action, session));
               }});
}

}  // namespace quendle::macos
