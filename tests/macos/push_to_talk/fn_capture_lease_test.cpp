/*
 * Checks the page's claim on the Fn key at three levels: the lease's own rules, the command a page
 * uses to take it, and the event that reports a press and its owner. The lease keeps no clock.
 * Callers pass the time in, so the tests can stand on the exact millisecond at which it ends. The
 * command tests put a lease behind a command table and a headless shell, where the calling window
 * and the arguments are checked as well.
 */
#include "macos/push_to_talk/fn_capture_lease.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/lifecycle.h"
#include "config/app_config.h"
#include "macos/push_to_talk/shortcut_event.h"
#include "shell/headless/headless_app.h"

namespace quendle::macos {
namespace {

using shell::headless::CallOutcome;
using shell::headless::HeadlessApp;

// Covers who may take the lease, for how long, and what a page may still do once it has lost it.
TEST(FnCaptureLease, GrantsRenewsAndRetires) {
    struct Step {
        const char* action;  // "acquire", "renew", "release" or "active?"
        // Empty for "active?", which asks about the lease whoever holds it.
        const char* instance;
        std::uint64_t generation;
        // Times are absolute, and a release does not use them. They may go backwards within a row,
        // which one row needs to tell a cleared lease from an expired one.
        std::uint64_t now_ms;
        bool answer;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    // A lease lasts 3000 ms and its end is exclusive: taken at 20, it is active at 3019 and gone
    // at 3020. Renewed at 2999, it runs to 5999. The renewal tried at 5999 fails and clears it, so
    // even the earlier time 5000 then finds nothing active. A page's last generation outlives its
    // release: after releasing 3, A is refused 3 again and granted 4. Once B has taken over, A is
    // refused whatever generation it brings, even after B has left.
    const Row rows[] = {
        {"the same page needs a newer generation, also over its own live lease",
         {{"acquire", "A", 5, 0, true},
          {"acquire", "A", 5, 10, false},
          {"acquire", "A", 4, 10, false},
          {"acquire", "A", 6, 20, true},
          {"active?", "", 0, 3019, true},
          {"active?", "", 0, 3020, false}}},
        {"another page waits for expiry and then retires the first for good",
         {{"acquire", "A", 5, 0, true},
          {"acquire", "B", 1, 2999, false},
          {"acquire", "B", 1, 3000, true},
          {"acquire", "A", 6, 3001, false},
          {"renew", "A", 5, 3001, false},
          {"release", "A", 5, 3001, false},
          {"release", "B", 1, 3002, true},
          {"acquire", "A", 7, 3003, false}}},
        {"renewal at the end clears the lease; 1 ms earlier extends it from then",
         {{"acquire", "A", 1, 0, true},
          {"renew", "A", 1, 2999, true},
          {"active?", "", 0, 5998, true},
          {"renew", "A", 1, 5999, false},
          {"active?", "", 0, 5000, false},
          {"renew", "A", 1, 5000, false}}},
        {"a renewal or release must name the granted generation",
         {{"acquire", "A", 3, 0, true},
          {"renew", "A", 2, 1, false},
          {"release", "A", 4, 1, false},
          {"renew", "B", 3, 1, false},
          {"release", "A", 3, 2, true},
          {"renew", "A", 3, 3, false},
          {"active?", "", 0, 3, false},
          {"acquire", "A", 3, 4, false},
          {"acquire", "A", 4, 4, true}}},
        {"a released lease lets another page in at once",
         {{"acquire", "A", 1, 0, true},
          {"release", "A", 1, 1, true},
          {"acquire", "B", 1, 2, true}}},
    };
    for (const auto& row : rows) {
        // A new lease for each row, since generations and retired pages would otherwise carry
        // over.
        FnCaptureLease lease;
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const Step& s = row.steps[i];
            const std::string action = s.action;
            bool got = false;
            if (action == "acquire") got = lease.acquire(s.instance, s.generation, s.now_ms);
            if (action == "renew") got = lease.renew(s.instance, s.generation, s.now_ms);
            if (action == "release") got = lease.release(s.instance, s.generation);
            if (action == "active?") got = lease.active(s.now_ms);
            // The message counts steps from 1 and repeats the call, as many steps in a row look
            // alike.
            EXPECT_EQ(got, s.answer)
                << row.name << ", step " << i + 1 << " (" << action << " " << s.instance << " "
                << s.generation << " at " << s.now_ms << ")";
        }
    }
}

// An owner is retired when the next page takes over, not when it releases. The list of retired
// pages is bounded, so a page pushed off its end is treated as new.
TEST(FnCaptureLease, TheRetiredListKeepsTheEightNewest) {
    FnCaptureLease lease;
    std::uint64_t now = 0;
    // Every page may start at generation 1, because generations are compared only within one page.
    auto take_and_leave = [&](const std::string& id) {
        EXPECT_TRUE(lease.acquire(id, 1, now)) << id;
        EXPECT_TRUE(lease.release(id, 1)) << id;
        ++now;
    };
    for (char id = 'A'; id <= 'I'; ++id) take_and_leave(std::string(1, id));
    // Nine owners in turn retired eight of them, A included.
    EXPECT_EQ(lease.retired_owners.size(), FnCaptureLease::kRetiredOwnersKept);
    EXPECT_FALSE(lease.acquire("A", 2, now));
    // The ninth retirement pushes A out; it may then come back.
    take_and_leave("J");
    // With J in, the list holds B to I. B has to be tried before A, because granting A retires J
    // and pushes B out in turn.
    EXPECT_FALSE(lease.acquire("B", 2, now));
    EXPECT_TRUE(lease.acquire("A", 2, now));
}

// The command row on a fresh lease and a virtual clock, behind a headless
// shell with both windows.
class LeaseCommand : public ::testing::Test {
  protected:
    LeaseCommand() {
        // The row works on this fixture's lease and clock, so a test can check or advance them
        // directly between calls.
        table_.add(fn_capture_lease_row(lease_, clock_));
        shell::Hooks hooks;
        // The hook reaches the table through this, so the fixture must outlive the application's
        // last command.
        hooks.dispatch = [this](shell::App& a, shell::CommandCall& call) {
            return table_.dispatch(a, call);
        };
        app_ = std::make_unique<HeadlessApp>(hooks);
        // A constructor cannot use ASSERT, so a failed start is recorded and construction
        // continues. Both windows are needed because the cases call from each of them.
        EXPECT_TRUE(app_->start(config::main_window_config()).ok());
        EXPECT_TRUE(app_->create_window(app::overlay_window_config()).ok());
    }

    VirtualClock clock_{1'700'000'000'000ULL};
    Guarded<FnCaptureLease> lease_;
    commands::CommandTable table_;
    std::unique_ptr<HeadlessApp> app_;  // last: stops before what its commands use
};

// The cases share one lease and depend on their order. The first takes it, the refused ones must
// leave it held, and only then can the later release answer true.
TEST_F(LeaseCommand, RepliesAndRejections) {
    struct Case {
        const char* name;
        const char* window;
        Json args;
        // Separates a refusal from an error. A lease that is not granted is a successful call with
        // the value false, while bad arguments or the wrong window fail the call.
        bool ok;
        Json reply;  // null: only the failure is checked
    };
    // 64 bytes is the longest instance accepted. The cases try it as it is and with one byte more.
    const std::string longest(64, 'x');
    const Case cases[] = {
        {"acquire",
         "main",
         {{"action", "acquire"}, {"instance", "page-1"}, {"generation", 1}},
         true,
         true},
        {"a stale generation is refused without an error",
         "main",
         {{"action", "acquire"}, {"instance", "page-1"}, {"generation", 1}},
         true,
         false},
        {"renew",
         "main",
         {{"action", "renew"}, {"instance", "page-1"}, {"generation", 1}},
         true,
         true},
        {"the overlay may not hold the lease",
         "overlay",
         {{"action", "release"}, {"instance", "page-1"}, {"generation", 1}},
         false,
         "session credentials are available only to the main window"},
        {"an empty instance",
         "main",
         {{"action", "acquire"}, {"instance", ""}, {"generation", 2}},
         false,
         "invalid Fn capture lease"},
        {"a 65-byte instance",
         "main",
         {{"action", "acquire"}, {"instance", longest + "x"}, {"generation", 2}},
         false,
         "invalid Fn capture lease"},
        {"generation 0",
         "main",
         {{"action", "acquire"}, {"instance", "page-1"}, {"generation", 0}},
         false,
         "invalid Fn capture lease"},
        {"generation -1 is no u64",
         "main",
         {{"action", "acquire"}, {"instance", "page-1"}, {"generation", -1}},
         false,
         nullptr},
        {"an unknown action",
         "main",
         {{"action", "steal"}, {"instance", "page-1"}, {"generation", 2}},
         false,
         "invalid Fn capture lease action"},
        {"the instance is not trimmed",
         "main",
         {{"action", "release"}, {"instance", " page-1"}, {"generation", 1}},
         true,
         false},
        {"release",
         "main",
         {{"action", "release"}, {"instance", "page-1"}, {"generation", 1}},
         true,
         true},
        {"a 64-byte instance takes the released lease",
         "main",
         {{"action", "acquire"}, {"instance", longest}, {"generation", 1}},
         true,
         true},
    };
    for (const auto& c : cases) {
        CallOutcome out = app_->call(c.window, "set_fn_capture_lease", c.args);
        // Without an answer there is no outcome to compare, and the later cases would start from
        // the wrong state.
        ASSERT_TRUE(out.answered) << c.name;
        EXPECT_EQ(out.ok, c.ok) << c.name << ": " << out.value.dump();
        if (!c.reply.is_null()) {
            EXPECT_EQ(out.value, c.reply) << c.name;
        }
    }
    // The last case left the lease with the 64-byte instance. The clock has stood still until
    // here, so advancing it by exactly one lease length lands on the exclusive end.
    EXPECT_TRUE(fn_capture_lease_active(clock_.wall_ms(), lease_));
    clock_.advance(Millis(FnCaptureLease::kLeaseMs));
    EXPECT_FALSE(fn_capture_lease_active(clock_.wall_ms(), lease_));
}

// Compares the payload as text, since comparing parsed values would not notice a change in the
// order of the keys. A missing reason or owner is written as null and its key stays.
TEST(ShortcutState, PayloadsKeepTheirKeysInOrder) {
    struct Case {
        const char* name;
        bool active;
        std::optional<ShortcutEndReason> reason;
        std::optional<FnOwner> owner;
        const char* payload;
    };
    const Case cases[] = {
        {"a press owned by the page", true, std::nullopt, FnOwner::Webview,
         R"({"shortcut":"fn","active":true,"reason":null,"owner":"webview"})"},
        {"its release", false, ShortcutEndReason::Release, FnOwner::Webview,
         R"({"shortcut":"fn","active":false,"reason":"release","owner":"webview"})"},
        {"an interruption of a native hold", false, ShortcutEndReason::Interrupted, FnOwner::Native,
         R"({"shortcut":"fn","active":false,"reason":"interrupted","owner":"native"})"},
        {"an interruption with nothing held", false, ShortcutEndReason::Interrupted, std::nullopt,
         R"({"shortcut":"fn","active":false,"reason":"interrupted","owner":null})"},
    };
    // Empty hooks are enough, because the event is emitted directly and no command is called.
    HeadlessApp app{shell::Hooks{}};
    ASSERT_TRUE(app.start(config::main_window_config()).ok());
    for (const auto& c : cases) {
        emit_shortcut_state(app, c.active, c.reason, c.owner);
        const auto events = app.received_events(shell::kMainLabel);
        ASSERT_FALSE(events.empty()) << c.name;
        // The application is shared by the cases, so the newest event is the one this case
        // emitted.
        EXPECT_EQ(events.back().first, "shortcut-state") << c.name;
        EXPECT_EQ(dump_json(events.back().second), c.payload) << c.name;
    }
}

}  // namespace
}  // namespace quendle::macos
