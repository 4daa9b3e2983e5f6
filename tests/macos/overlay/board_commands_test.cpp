/*
 * Drives the dictation board, capsule and recovery commands by name through a simulated shell, and
 * checks the reply, the window, the events sent to pages and the effects on the platform. Capsule
 * commands act on the session last published to the world, so each of those tests publishes a
 * snapshot before it calls. Board tests use show and hide in turn, because hiding stores the
 * position that the next show reads. Refusals are checked for their exact text and, in several
 * tests, for leaving state untouched.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "config/settings.h"
#include "dictation_state/auth_epoch.h"
#include "macos/overlay/board_placement.h"
#include "quendle/native/qn_system.h"
#include "support/overlay_world.h"

namespace quendle::testing {
namespace {

using dictation_state::Phase;

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A file that cannot be opened gives nullopt, which keeps a missing file apart from an empty one.
std::optional<std::string> read(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Collects the payloads that one window received under one event name, in the order of the shell's
// record, so back() is the latest. The record is cumulative: callers compare whole lists or count
// before and after.
std::vector<Json> events_named(shell::App& app, const std::string& label, const std::string& name) {
    std::vector<Json> out;
    for (const auto& [event, payload] : app.received_events(label)) {
        if (event == name) out.push_back(payload);
    }
    return out;
}

// The first four cases each carry a later fault as well as the one they name, so the reported
// error fixes the order of the checks: state, text, notice, mode, target language. Reordering them
// in the command would change which message wins.
TEST(BoardCommands, ShowChecksInOrderAndARefusalChangesNothing) {
    struct Case {
        const char* name;
        Json args;
        std::string error;
    };
    // The accented letter takes two bytes in UTF-8, but the limit counts characters: 1 + 200,000
    // is one over.
    const std::string long_text = "é" + repeat("a", 200'000);  // 200,001 characters
    const std::string long_notice = repeat("a", 501);
    const Case cases[] = {
        {"unknown state first",
         {{"state", "idle"}, {"text", long_text}},
         "invalid dictation board state"},
        {"text of 200,001 characters",
         {{"state", "result"}, {"text", long_text}, {"notice", long_notice}, {"mode", "Dictation"}},
         "dictation board text is too long"},
        {"notice of 501 characters",
         {{"state", "result"}, {"notice", long_notice}, {"mode", "Dictation"}},
         "dictation board notice is too long"},
        {"mode in another case",
         {{"state", "result"}, {"mode", "Dictation"}, {"targetLanguage", "fr"}},
         "invalid dictation mode"},
        {"unsupported target",
         {{"state", "result"}, {"targetLanguage", "fr"}},
         "translation target language must be zh, en, or auto"},
    };
    OverlayWorld w;
    for (const auto& c : cases) {
        auto outcome = w.call("main", "show_dictation_board", c.args);
        EXPECT_FALSE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.value, c.error) << c.name;
    }
    // After five refusals the board is still hidden, has its width of 560 and has sent no event,
    // so arguments are checked before anything is changed.
    EXPECT_FALSE(w.overlay().visible);
    EXPECT_EQ(w.overlay().width, 560);
    EXPECT_TRUE(events_named(w.app, "main", "dictation-board").empty());

    // A world built with false has no overlay window. The arguments are valid here, so the error
    // can only come from the missing window, and hide reports it in the same words.
    OverlayWorld no_overlay(false);
    auto outcome = no_overlay.call("main", "show_dictation_board", {{"state", "result"}});
    EXPECT_EQ(outcome.value, "dictation board window is unavailable");
    outcome = no_overlay.call("main", "hide_dictation_board");
    EXPECT_EQ(outcome.value, "dictation board window is unavailable");
}

TEST(BoardCommands, ShowPlacesAHiddenBoardAndTellsEveryPage) {
    OverlayWorld w;
    // 200,000 characters but 200,001 bytes, so a limit that counted bytes would refuse this text.
    const std::string text = "é" + repeat("a", 199'999);  // exactly 200,000 characters
    auto outcome = w.call("overlay", "show_dictation_board",
                          {{"state", "preparing"},
                           {"text", text},
                           {"notice", repeat("n", 500)},
                           {"sessionId", 7},
                           {"limitMs", 300000}});
    ASSERT_TRUE(outcome.ok) << outcome.value;
    // The flag follows the state of the latest show: set by "preparing" here and cleared by
    // "result" further down.
    EXPECT_TRUE(macos::DICTATION_BOARD_PREPARING().load());
    shell::WindowState board = w.overlay();
    EXPECT_TRUE(board.visible);
    // The board is centred across the area, (1440 - 560) / 2 = 440. Its middle lies at 26 % of the
    // usable height below the menu bar: 25 + 0.26 * 875 - 110 = 142.5.
    EXPECT_EQ((std::array<double, 4>{board.x, board.y, board.width, board.height}),
              (std::array<double, 4>{440, 142.5, 560, 220}));
    // Arguments left out are still sent: the mode falls back to "dictation", the language and
    // translation target come from the settings, and the rest are null. Pages can therefore rely
    // on a fixed set of keys.
    const Json expected{{"state", "preparing"},
                        {"text", text},
                        {"notice", repeat("n", 500)},
                        {"language", config::dictation_language()},
                        {"mode", "dictation"},
                        {"translationTargetLanguage", config::translation_target_language()},
                        {"sessionId", 7},
                        {"startedAtMs", nullptr},
                        {"limitMs", 300000},
                        {"code", nullptr},
                        {"params", nullptr},
                        {"deviceName", nullptr}};
    // Both windows get the identical payload exactly once, including the overlay that made the
    // call.
    EXPECT_EQ(events_named(w.app, "main", "dictation-board"), std::vector<Json>{expected});
    EXPECT_EQ(events_named(w.app, "overlay", "dictation-board"), std::vector<Json>{expected});

    // Shown again while visible: not moved, told again.
    (void)w.app.set_window_position(shell::kOverlayLabel, 12, 34);
    // A visible board keeps the place it was moved to, here 12, 34, since placement happens only
    // when it goes from hidden to shown. The text from the first show is not carried over: this
    // call gives none, so the event has null.
    outcome = w.call("main", "show_dictation_board",
                     {{"state", "result"}, {"mode", "translation"}, {"targetLanguage", "zh"}});
    ASSERT_TRUE(outcome.ok) << outcome.value;
    EXPECT_FALSE(macos::DICTATION_BOARD_PREPARING().load());
    EXPECT_EQ((std::pair{w.overlay().x, w.overlay().y}), (std::pair{12.0, 34.0}));
    const auto boards = events_named(w.app, "main", "dictation-board");
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[1]["translationTargetLanguage"], "zh");
    EXPECT_EQ(boards[1]["text"], nullptr);
}

// The position is stored as an offset from the display's usable area, not as a screen position.
// With the area starting at y = 25, a board at 200.5 is saved as dy 175.5, and the next show adds
// the two again.
TEST(BoardCommands, HideRemembersThePositionForItsDisplay) {
    OverlayWorld w;
    ASSERT_TRUE(w.call("main", "show_dictation_board", {{"state", "recording"}}).ok);
    (void)w.app.set_window_position(shell::kOverlayLabel, 100, 200.5);
    ASSERT_TRUE(w.call("overlay", "hide_dictation_board").ok);
    EXPECT_FALSE(w.overlay().visible);
    EXPECT_EQ(
        read(w.file(macos::kBoardPositionsFile)),
        R"({"displays":[{"id":1,"area":{"x":0.0,"y":25.0,"w":1440.0,"h":875.0},"dx":100.0,"dy":175.5}]})");
    // No temporary file may be left beside the saved one after a successful write.
    EXPECT_FALSE(std::filesystem::exists(w.file(std::string(macos::kBoardPositionsFile) + ".tmp")));

    (void)w.app.set_window_position(shell::kOverlayLabel, 0, 0);
    // The window was moved to 0, 0 while hidden, so 100, 200.5 can only have come from the saved
    // entry.
    ASSERT_TRUE(w.call("main", "show_dictation_board", {{"state", "recording"}}).ok);
    EXPECT_EQ((std::pair{w.overlay().x, w.overlay().y}), (std::pair{100.0, 200.5}));
}

// The third window is refused even with the right session. The session is compared as exact text,
// so "07" does not match 7. With no result pending for the session, the answer to "is it saved" is
// true.
TEST(CapsuleCommands, CallerRuleThenTheCapsulesOwnSession) {
    OverlayWorld w;
    w.publish(7, Phase::result);
    struct Case {
        const char* name;
        const char* window;
        const char* session;
        bool ok;
        Json reply;
    };
    const Case cases[] = {
        {"a third window", "settings", "7", false, "forbidden window"},
        {"a leading zero", "overlay", "07", false, "stale dictation session"},
        {"another session", "main", "8", false, "stale dictation session"},
        {"the capsule's session, nothing pending", "overlay", "7", true, true},
    };
    for (const auto& c : cases) {
        auto outcome = w.call(c.window, "capsule_result_is_saved", {{"sessionId", c.session}});
        EXPECT_EQ(outcome.ok, c.ok) << c.name;
        EXPECT_EQ(outcome.value, c.reply) << c.name;
    }
    // The store is emptied on the main thread. Even the id accepted a moment ago is now stale, so
    // no capsule and a wrong session give the same error.
    w.on_main([] {
        dictation_state::DICTATION_STATE().with(
            [](dictation_state::DictationStateStore& s) { s = {}; });
    });
    EXPECT_EQ(w.call("main", "capsule_result_is_saved", {{"sessionId", "7"}}).value,
              "stale dictation session")
        << "no capsule at all";
}

// 54 against 55 and 320 against 321 mark the upper limits of the notice, and 219.5 lies just under
// the narrowest capsule. A height of 0 means no notice and is accepted, although 35 is too low for
// a real one.
TEST(CapsuleCommands, LayoutSizesWithinTheirLimits) {
    OverlayWorld w;
    w.publish(3, Phase::recording);
    struct Case {
        const char* name;
        double width, notice_height, notice_width;
        bool ok;
    };
    // Every ordered comparison with NaN is false, so a check written as "too small or too large"
    // would let it through. It has to be refused explicitly or by asking whether the value is
    // inside the range.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"widest capsule, no notice", 300, 0, 0, true},
        {"tallest notice", 220, 54, 320, true},
        {"notice 35 high", 220, 35, 100, false},
        {"notice 55 high", 220, 55, 100, false},
        {"capsule 219.5 wide", 219.5, 0, 0, false},
        {"notice 321 wide", 220, 40, 321, false},
        {"NaN width", nan, 0, 0, false},
    };
    for (const auto& c : cases) {
        auto outcome = w.call("overlay", "set_native_overlay_layout",
                              {{"sessionId", "3"},
                               {"capsuleWidth", c.width},
                               {"noticeHeight", c.notice_height},
                               {"noticeWidth", c.notice_width}});
        EXPECT_EQ(outcome.ok, c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(outcome.value, "invalid layout") << c.name;
        }
    }
}

// Follows one session through the guards on dismissal: first refused while transcribing, then
// refused because its text is unsaved, then accepted once the caller says that the text was
// copied. The same plain request is used for both refusals, so only the state of the session
// explains the different errors.
TEST(CapsuleCommands, DismissWantsAFinishedSavedOrConfirmedResult) {
    OverlayWorld w;
    w.publish(4, Phase::transcribing);
    const Json plain{{"sessionId", "4"}, {"discardUnsaved", false}, {"copiedUnsaved", false}};
    EXPECT_EQ(w.call("overlay", "dismiss_native_dictation", plain).value, "active dictation");

    // Space is reserved for the session before its text is filled in, since the update addresses
    // an entry by session id. This entry makes the result count as unsaved.
    dictation_state::PENDING_RESULTS().with([](dictation_state::PendingResults& p) {
        ASSERT_TRUE(p.reserve(kScope, 4, dictation_state::auth_epoch()).ok());
        p.update_session(4, [](dictation_state::PendingResult& r) { r.transcript = "hello"; });
    });
    w.publish(4, Phase::result, [](auto& s) { s.transcript = "hello"; });
    // The board is shown first so that the accepted dismissal has a visible window to hide.
    ASSERT_TRUE(w.call("main", "show_dictation_board", {{"state", "result"}}).ok);
    EXPECT_EQ(w.call("overlay", "dismiss_native_dictation", plain).value,
              "unsaved text requires confirmation");
    EXPECT_EQ(w.call("overlay", "capsule_result_is_saved", {{"sessionId", "4"}}).value, false);
    EXPECT_TRUE(w.overlay().visible) << "a refused dismissal changes nothing";

    // Only copiedUnsaved changes. discardUnsaved stays false, so confirming the copy is enough by
    // itself.
    auto copied = plain;
    copied["copiedUnsaved"] = true;
    auto outcome = w.call("overlay", "dismiss_native_dictation", copied);
    ASSERT_TRUE(outcome.ok) << outcome.value;
    EXPECT_FALSE(w.overlay().visible);
    // The session answered false before the dismissal and is stale after it.
    EXPECT_EQ(w.call("overlay", "capsule_result_is_saved", {{"sessionId", "4"}}).value,
              "stale dictation session")
        << "the dismissed snapshot was acknowledged";
}

// The output wins when both texts exist, and the transcript is used only when there is no output.
// With neither, the command fails and the pasteboard keeps what it had.
TEST(CapsuleCommands, CopyTakesTheOutputBeforeTheTranscript) {
    OverlayWorld w;
    struct Case {
        const char* name;
        std::optional<std::string> output, transcript;
        std::optional<std::string> copied;  // none: "result unavailable"
    };
    const Case cases[] = {
        {"both", "Output.", "transcript", "Output."},
        {"transcript only", std::nullopt, "transcript", "transcript"},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    std::uint64_t session = 10;
    for (const auto& c : cases) {
        // A known text is put on the pasteboard before each case, so a copy that did nothing
        // cannot pass on the text of the previous case.
        w.platform.copy_text("before");
        // A new session number for each case, starting at 11, keeps one case's snapshot from being
        // taken for another's.
        w.publish(++session, Phase::result, [&](auto& s) {
            s.output = c.output;
            s.transcript = c.transcript;
        });
        auto outcome = w.call("overlay", "copy_native_dictation_result",
                              {{"sessionId", std::to_string(session)}});
        const auto items = w.platform.pasteboard().items;
        const std::string now = items.empty() ? "" : items.front().entries.front().second;
        if (c.copied) {
            EXPECT_TRUE(outcome.ok) << c.name << ": " << outcome.value;
            EXPECT_EQ(now, *c.copied) << c.name;
        } else {
            EXPECT_EQ(outcome.value, "result unavailable") << c.name;
            EXPECT_EQ(now, "before") << c.name;
        }
    }
}

// Recovery actions go one of two ways: a settings pane is opened on the platform, or an event is
// sent to the main page. A result id is named only if the request is tied to the capsule's current
// session, so session 20 gets null while 21 gets "result-21". The capsule's own action names are
// translated first: recover_text arrives as details.
TEST(Recovery, OpensAPaneOrSendsTheMainPageToTheResult) {
    OverlayWorld w;
    // The main window is hidden beforehand so that its return can be checked after the cases.
    w.publish(21, Phase::error, [](auto& s) { s.result_id = "result-21"; });
    (void)w.app.hide_window("main");
    struct Case {
        const char* name;
        const char* command;
        Json args;
        bool ok;
        Json reply;
        std::optional<std::string> opened;
        Json event;  // "dictation-recovery", or null for none
    };
    // The two commands take the session differently: as text for the capsule action, as a number
    // for the recovery. The trailing blank in "details " shows that names are matched exactly,
    // without trimming.
    const Case cases[] = {
        {"microphone pane",
         "open_dictation_recovery",
         {{"action", "microphone_settings"}},
         true,
         nullptr,
         "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
         nullptr},
        {"capsule asks for accessibility",
         "request_native_overlay_action",
         {{"sessionId", "21"}, {"action", "open_accessibility"}},
         true,
         nullptr,
         "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
         nullptr},
        {"history without a session",
         "open_dictation_recovery",
         {{"action", "history"}},
         true,
         nullptr,
         std::nullopt,
         {{"action", "history"}, {"resultId", nullptr}}},
        {"recover the capsule's text",
         "request_native_overlay_action",
         {{"sessionId", "21"}, {"action", "recover_text"}},
         true,
         nullptr,
         std::nullopt,
         {{"action", "details"}, {"resultId", "result-21"}}},
        {"another session's result is not named",
         "open_dictation_recovery",
         {{"action", "sign_in"}, {"sessionId", 20}},
         true,
         nullptr,
         std::nullopt,
         {{"action", "sign_in"}, {"resultId", nullptr}}},
        {"unknown capsule action",
         "request_native_overlay_action",
         {{"sessionId", "21"}, {"action", "open_settings"}},
         false,
         "invalid action",
         std::nullopt,
         nullptr},
        {"unknown recovery",
         "open_dictation_recovery",
         {{"action", "details "}},
         false,
         "unsupported recovery action",
         std::nullopt,
         nullptr},
    };
    for (const auto& c : cases) {
        // The cases share one world and both records keep growing, so each case is judged by what
        // it added: at most one opened address and at most one event.
        const auto opened_before = w.platform.opened().size();
        const auto events_before = events_named(w.app, "main", "dictation-recovery").size();
        auto outcome = w.call("overlay", c.command, c.args);
        EXPECT_EQ(outcome.ok, c.ok) << c.name;
        EXPECT_EQ(outcome.value, c.reply) << c.name;
        const auto opened = w.platform.opened();
        EXPECT_EQ(opened.size(), opened_before + (c.opened ? 1 : 0)) << c.name;
        // EXPECT does not stop the test, so back() is guarded against a list that is still empty
        // after a failed count.
        if (c.opened && !opened.empty()) {
            EXPECT_EQ(opened.back(), *c.opened) << c.name;
        }
        const auto events = events_named(w.app, "main", "dictation-recovery");
        EXPECT_EQ(events.size(), events_before + (c.event.is_null() ? 0 : 1)) << c.name;
        if (!c.event.is_null() && !events.empty()) {
            EXPECT_EQ(events.back(), c.event) << c.name;
        }
    }
    EXPECT_TRUE(w.app.window_state("main").visible) << "the main page was brought back";

    // The open is scripted to fail before it starts. The caller then gets the system's text for
    // the error number as the command's error value.
    w.platform.script_open({QN_OPEN_NOT_STARTED, ENOENT});
    auto failed = w.call("main", "open_dictation_recovery", {{"action", "accessibility_settings"}});
    EXPECT_EQ(failed.value, std::strerror(ENOENT));
}

}  // namespace
}  // namespace quendle::testing
