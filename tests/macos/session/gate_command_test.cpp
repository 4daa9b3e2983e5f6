/*
 * Exercises the command by which the main window opens or blocks native dictation, from the
 * arguments through the shell's dispatch to the stored gate, the overlay and the auth epoch. An
 * accepted update stores an owner and an optional block reason and raises the gate's version; a
 * change of owner also raises the epoch, and leaving the preparing state hides the overlay. The
 * last tests cover the helpers behind those decisions and the rejection of a native session, which
 * shares the same epoch. Gate, preparing flag and epoch are process-wide, so each world resets the
 * first two and the epoch is compared with an earlier reading.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/lifecycle.h"
#include "config/app_config.h"
#include "config/native_session.h"
#include "dictation_state/auth_epoch.h"
#include "dictation_state/readiness_gate.h"
#include "macos/overlay/board_commands.h"
#include "macos/session/account_change.h"
#include "macos/session/session_commands.h"
#include "shell/headless/headless_app.h"
#include "support/debug_lines.h"

namespace quendle::macos {
namespace {

// The gate row behind a headless shell with both windows, on a fresh gate.
struct GateWorld {
    // Clears the gate and the preparing flag but not the epoch, which goes on rising from test to
    // test.
    GateWorld() {
        dictation_state::NATIVE_DICTATION_GATE().with([](dictation_state::NativeDictationGate& g) {
            g = dictation_state::NativeDictationGate{};
        });
        DICTATION_BOARD_PREPARING().store(false);
        register_native_dictation_commands(commands);
        (void)app.start(config::main_window_config());
        (void)app.create_window(app::overlay_window_config());
    }
    // Static, since it is called while the app member is still being initialised. The hook holds a
    // reference and looks the command up at each call, so commands registered later in the
    // constructor are found.
    static shell::Hooks hooks(commands::CommandTable& table) {
        shell::Hooks h;
        h.dispatch = [&table](shell::App& a, shell::CommandCall& call) {
            return table.dispatch(a, call);
        };
        return h;
    }
    shell::headless::CallOutcome set(Json args, const std::string& label = "main") {
        return app.call(label, "set_native_dictation_gate", std::move(args));
    }
    dictation_state::GateSnapshot gate() { return dictation_state::native_gate_snapshot(); }

    // Declared before app so that it is destroyed after it; the app's dispatch hook refers to this
    // table.
    commands::CommandTable commands;
    shell::headless::HeadlessApp app{hooks(commands)};
};

TEST(GateCommand, RefusedUpdatesLeaveTheGateAsItWas) {
    GateWorld w;
    struct Row {
        const char* name;
        std::string label;
        Json args;
        std::string error;
    };
    // A ready gate, one without a block reason, needs an owner that is not blank and has at most
    // 512 bytes. An empty reason is not the same as no reason: it is refused as unknown, and the
    // comparison minds the case.
    const Row rows[] = {
        {"from the overlay",
         "overlay",
         {{"localScopeId", "a"}},
         "session credentials are available only to the main window"},
        {"ready without an owner", "main", Json::object(),
         "ready native dictation requires an account owner"},
        {"ready with a blank owner",
         "main",
         {{"localScopeId", "   "}},
         "ready native dictation requires an account owner"},
        {"ready with an owner of 513 bytes",
         "main",
         {{"localScopeId", std::string(513, 'a')}},
         "ready native dictation requires an account owner"},
        {"the empty reason",
         "main",
         {{"blockReason", ""}, {"localScopeId", "a"}},
         "unknown native dictation readiness reason"},
        {"a reason in another case",
         "main",
         {{"blockReason", "Setup_required"}},
         "unknown native dictation readiness reason"},
    };
    for (const auto& row : rows) {
        auto reply = w.set(row.args, row.label);
        EXPECT_FALSE(reply.ok) << row.name;
        EXPECT_EQ(reply.value, row.error) << row.name;
        // The version is still 0 after each row, so a refused call neither stores a part of its
        // arguments nor counts as an update.
        EXPECT_EQ(w.gate().gate_version, 0u) << row.name;
    }
    auto accepted = w.set({{"blockReason", "setup_required"}, {"localScopeId", "   "}});
    EXPECT_TRUE(accepted.ok) << accepted.value.dump();
    EXPECT_EQ(w.gate().block_reason, "setup_required");
    EXPECT_EQ(w.gate().gate_owner, std::nullopt) << "a reason without an owner clears it";

    // 514 bytes as sent, 512 once the space and the newline are trimmed. The limit applies to the
    // trimmed owner, which is also what gets stored.
    auto trimmed = w.set({{"localScopeId", " " + std::string(512, 'b') + "\n"}});
    EXPECT_TRUE(trimmed.ok) << trimmed.value.dump();
    EXPECT_EQ(w.gate().gate_owner, std::string(512, 'b'));
    EXPECT_EQ(w.gate().block_reason, std::nullopt);
}

Json owner(const std::string& scope) {
    return Json{{"localScopeId", scope}};
}

TEST(GateCommand, OnlyASwitchBetweenTwoOwnersRaisesTheEpoch) {
    struct Row {
        const char* name;
        std::vector<Json> updates;
        std::uint64_t rises;
    };
    // The new owner is compared with the one stored just before. An update without an owner clears
    // it, so A, none, B has no step from one owner to another and raises nothing.
    const Row rows[] = {
        {"A then B",
         {owner("a"), Json{{"blockReason", "account_syncing"}, {"localScopeId", "b"}}},
         1},
        {"A, no owner, B", {owner("a"), Json{{"blockReason", "sign_in_required"}}, owner("b")}, 0},
        {"A twice", {owner("a"), owner("a")}, 0},
    };
    for (const auto& row : rows) {
        GateWorld w;
        const std::uint64_t before = dictation_state::auth_epoch();
        for (const auto& update : row.updates) EXPECT_TRUE(w.set(update).ok) << row.name;
        EXPECT_EQ(dictation_state::auth_epoch() - before, row.rises) << row.name;
        // The version counts accepted updates, so sending the same owner twice still moves it by
        // two.
        EXPECT_EQ(w.gate().gate_version, row.updates.size()) << row.name;
    }
}

TEST(GateCommand, LeavingPreparingHidesThePreparingBoard) {
    GateWorld w;
    ASSERT_TRUE(w.app.show_window(shell::kOverlayLabel));
    DICTATION_BOARD_PREPARING().store(true);

    // Still a preparing reason, so the board and its flag stay as they are.
    ASSERT_TRUE(w.set({{"blockReason", "account_syncing"}, {"localScopeId", "a"}}).ok);
    EXPECT_TRUE(w.app.window_state(shell::kOverlayLabel).visible);
    EXPECT_TRUE(DICTATION_BOARD_PREPARING().load());

    // No reason means ready, which ends the preparing state.
    ASSERT_TRUE(w.set({{"localScopeId", "a"}}).ok);
    EXPECT_FALSE(w.app.window_state(shell::kOverlayLabel).visible);
    EXPECT_FALSE(DICTATION_BOARD_PREPARING().load());

    // A blocking reason that is not preparing clears it as well.
    ASSERT_TRUE(w.app.show_window(shell::kOverlayLabel));
    DICTATION_BOARD_PREPARING().store(true);
    ASSERT_TRUE(w.set({{"blockReason", "setup_required"}, {"localScopeId", "a"}}).ok);
    EXPECT_FALSE(w.app.window_state(shell::kOverlayLabel).visible);
}

TEST(GateCommand, ASwitchWhoseHideFailsStillRaisesTheEpochAndRepliesTheFailure) {
    GateWorld w;
    ASSERT_TRUE(w.set(owner("a")).ok);
    ASSERT_TRUE(w.app.show_window(shell::kOverlayLabel));
    DICTATION_BOARD_PREPARING().store(true);
    w.app.refuse_window_changes(shell::kOverlayLabel, "the window server refused");
    // Read after owner "a" is in place, so the difference belongs to the switch to "b" alone.
    const std::uint64_t before = dictation_state::auth_epoch();

    auto reply = w.set(owner("b"));
    // Unlike the refused updates above, this failure comes after the gate was stored: the caller
    // gets an error while the new owner and the new epoch already stand.
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "the window server refused");
    EXPECT_EQ(dictation_state::auth_epoch(), before + 1) << "the old account does not outlive it";
    EXPECT_EQ(w.gate().gate_owner, "b");
}

TEST(GateHelpers, PreparingReasonsAndBoardUpdates) {
    // The empty text, meaning no reason given yet, counts as preparing here, although the command
    // refuses it as a reason.
    EXPECT_TRUE(dictation_state::native_dictation_is_preparing(""));
    EXPECT_TRUE(dictation_state::native_dictation_is_preparing("checking_session"));
    EXPECT_TRUE(dictation_state::native_dictation_is_preparing("account_syncing"));
    EXPECT_FALSE(dictation_state::native_dictation_is_preparing("account_sync_failed"));
    EXPECT_FALSE(dictation_state::native_dictation_is_preparing("Account_syncing"));
    // The first number must not be below the second: session 5 or 6 may update a board at 5, and
    // session 4 may not.
    EXPECT_TRUE(dictation_state::native_session_can_update_board(5, 5));
    EXPECT_TRUE(dictation_state::native_session_can_update_board(6, 5));
    EXPECT_FALSE(dictation_state::native_session_can_update_board(4, 5));
}

TEST(SessionRejection, TwoRejectionsOfOneEpochRaiseItOnce) {
    GateWorld w;
    // The flag starts set, so that the first rejection has something to clear.
    config::NATIVE_SESSION_AUTHORIZED().store(true);
    const std::uint64_t epoch = dictation_state::auth_epoch();
    const std::string log = quendle::testing::debug_lines([&] {
        mark_native_session_unauthorized(w.app, epoch);
        // Carries the epoch that the first call has just left behind, so it is one too old and
        // gets ignored. This keeps several requests failing together from signing out more than
        // once.
        mark_native_session_unauthorized(w.app, epoch);
    });

    EXPECT_EQ(dictation_state::auth_epoch(), epoch + 1);
    EXPECT_FALSE(config::NATIVE_SESSION_AUTHORIZED().load());
    std::size_t notices = 0;
    for (const auto& [event, payload] : w.app.received_events("main")) {
        if (event == "native-session-unauthorized") {
            ++notices;
            EXPECT_EQ(payload, nullptr);
        }
    }
    EXPECT_EQ(notices, 1u);
    EXPECT_NE(log.find("auth epoch changed to " + std::to_string(epoch + 1)), std::string::npos);
    EXPECT_NE(log.find("native session: ignored a rejection from an older auth epoch"),
              std::string::npos)
        << log;
    // Asked directly, the commit of the outdated epoch gives no new epoch.
    EXPECT_EQ(commit_native_session_rejection(epoch), std::nullopt);
}

}  // namespace
}  // namespace quendle::macos
