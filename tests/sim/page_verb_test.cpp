/*
 * Checks the "page" verb, which runs a script in a window's page and prints the outcome as JSON.
 * The fixture replaces the pages with a callback that records each script and looks up a prepared
 * outcome, so no web view is needed. A request travels from the CLI over the socket to Control, on
 * to the callback, and back through its done function. When no outcome is prepared, done is not
 * called and the time limit has to end the run. A separate test covers how the limit is read from
 * text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "sim_fixture.h"
#include "support/eventually.h"

namespace quendle::sim {
namespace {

using shell::PageScriptOutcome;
using Kind = PageScriptOutcome::Kind;

// The channel against a headless application whose pages a test stands in
// for: each script is looked up in `answers` by its text; a script with no
// answer never settles.
class PageVerb : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = testing::started_test_app();
        shell::WindowConfig overlay;
        overlay.label = shell::kOverlayLabel;
        // A second window beside main, so that a test can tell whether the label picks the right
        // page.
        overlay.visible = false;
        ASSERT_TRUE(app_->create_window(overlay));
        // Runs while the test thread may be waiting in the CLI or reading seen_, hence the lock.
        // It is released before done is called, so whatever done sets off does not run under it.
        // answers_ is read without the lock, so a test must fill it before its first script.
        app_->stand_in_for_pages([this](const std::string& label, const std::string& script,
                                        shell::PageScriptDone done) {
            {
                std::lock_guard lock(mu_);
                seen_.emplace_back(label, script);
            }
            if (auto it = answers_.find(script); it != answers_.end()) done(it->second);
            // Counts the runs that are given up. Runs that were answered must leave the count at
            // 0.
            return shell::PageScriptCancel([this] { ++cancelled_; });
        });
        // Passes a short limit in place of the default, so that the test of a silent page finishes
        // quickly.
        auto server = SocketServer::start(socket_, Control(*app_, nullptr, nullptr, kLimit));
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(server).value();
    }
    void TearDown() override { server_->stop(); }

    testing::CliRun cli(const std::vector<std::string>& args) {
        return testing::run_cli_on(socket_, args);
    }

    // Real time, not virtual: long enough for the other requests of the hanging test to finish
    // first, short enough to wait out.
    static constexpr std::chrono::milliseconds kLimit{400};
    std::map<std::string, PageScriptOutcome> answers_;
    std::mutex mu_;
    std::vector<std::pair<std::string, std::string>> seen_;
    std::atomic<int> cancelled_{0};
    testing::TempDir dir_;
    // Initialized from dir_, so it has to be declared after it. server_ comes after app_ for a
    // similar reason: it is destroyed first, while the application its Control refers to still
    // exists.
    std::string socket_ = dir_.file("sim.sock");
    std::unique_ptr<shell::headless::HeadlessApp> app_;
    std::unique_ptr<SocketServer> server_;
};

TEST_F(PageVerb, PrintsWhatThePageAnsweredOrRefuses) {
    // Holds what would break if the script were pasted into markup or another script: quotes, a
    // closing tag, an escaped and a real line break, a template placeholder and non-ASCII letters.
    const std::string quoted = "return \"</script>\" + '\\n' + `${1}`;\n// ünïcode";
    answers_ = {
        {"return {a: [1, 'x']}", {Kind::ok, Json{{"a", Json::array({1, "x"})}}, ""}},
        {"return undefined", {Kind::ok, nullptr, ""}},
        {"throw new Error('boom')", {Kind::error, nullptr, "Error: boom"}},
        {"return document.body", {Kind::error, nullptr, "Unsupported result type"}},
        {quoted, {Kind::ok, "</script>\n1", ""}},
        {"", {Kind::ok, nullptr, ""}},
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // A script that throws still exits with 0, because the page did answer; the error is in the
    // printed JSON. An empty script is a valid one, while a missing script is a usage error.
    const Case cases[] = {
        {"a value", {"page", "main", "return {a: [1, 'x']}"}, 0, "{\"ok\":{\"a\":[1,\"x\"]}}\n"},
        {"undefined is null", {"page", "main", "return undefined"}, 0, "{\"ok\":null}\n"},
        {"a thrown error in the view's words",
         {"page", "main", "throw new Error('boom')"},
         0,
         "{\"error\":\"Error: boom\"}\n"},
        {"a value the view cannot hand back",
         {"page", "main", "return document.body"},
         0,
         "{\"error\":\"Unsupported result type\"}\n"},
        {"the script travels as it is",
         {"page", "overlay", quoted},
         0,
         "{\"ok\":\"</script>\\n1\"}\n"},
        {"an empty script", {"page", "main", ""}, 0, "{\"ok\":null}\n"},
        {"no script", {"page", "main"}, kCliUsage, ""},
        {"no label", {"page"}, kCliUsage, ""},
    };
    for (const auto& c : cases) {
        auto run = cli(c.args);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.name;
    }
    std::lock_guard lock(mu_);
    // Only six of the eight cases reach a page, as the two usage errors stop in the CLI. Index 4
    // is the fifth case, the quoted script sent to the overlay.
    ASSERT_EQ(seen_.size(), 6u);
    EXPECT_EQ(seen_[4], std::make_pair(std::string("overlay"), quoted));
    EXPECT_EQ(cancelled_, 0);
}

TEST_F(PageVerb, NoSuchPageIsRefusedWithNothingPrinted) {
    answers_ = {{"return 1", {Kind::ok, 1, ""}}};
    auto run = cli({"page", "nope", "return 1"});
    EXPECT_EQ(run.status, kCliNotAnswered);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "quendle-sim: no window named nope\n");
    {
        std::lock_guard lock(mu_);
        EXPECT_TRUE(seen_.empty()) << "refused before any page saw the script";
    }

    // Without pages (the headless shell), every script is refused.
    app_->stand_in_for_pages(nullptr);
    // The prepared answer for this script still exists, but nothing looks it up any more.
    run = cli({"page", "main", "return 1"});
    EXPECT_EQ(run.status, kCliNotAnswered);
    EXPECT_EQ(run.out, "");
}

TEST_F(PageVerb, APageThatNeverAnswersHoldsUpOnlyItsCaller) {
    const auto started = std::chrono::steady_clock::now();
    // The CLI call blocks until the limit, so it needs its own thread. If the assertion below
    // returns early, the future's destructor still waits for that thread before the fixture is
    // torn down.
    auto hung = std::async(std::launch::async, [&] {
        return cli({"page", "main", "await new Promise(() => {})"});
    });
    // Meanwhile the channel answers everything else, pages included.
    ASSERT_TRUE(quendle::testing::eventually([&] {
        std::lock_guard lock(mu_);
        return !seen_.empty();
    }));
    EXPECT_EQ(cli({"window", "main"}).status, 0);
    EXPECT_EQ(cli({"invoke", "main", "echo", R"({"n":1})"}).out, "{\"ok\":{\"n\":1}}\n");
    EXPECT_EQ(cancelled_, 0) << "given up before the limit";

    auto run = hung.get();
    // The start was taken before the call, so the measured time can be longer than the limit but
    // never shorter.
    EXPECT_GE(std::chrono::steady_clock::now() - started, kLimit);
    EXPECT_EQ(run.status, kCliNotAnswered);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "quendle-sim: the page did not answer in time\n");
    EXPECT_EQ(cancelled_, 1) << "the run is abandoned";
}

TEST(PageTimeout, OnlyAWholeShorterLimitReplacesTheDefault) {
    struct Case {
        const char* name;
        const char* value;
        std::chrono::milliseconds limit;
    };
    // 30000 and 30001 sit at the cutoff and just past it. The huge value has 20 digits and exceeds
    // 64 bits, so it must fall back to the default and not wrap to some small limit.
    const Case cases[] = {
        {"unset", nullptr, kPageScriptTimeout},
        {"shorter", "1500", std::chrono::milliseconds(1500)},
        {"the default itself", "30000", kPageScriptTimeout},
        {"longer", "30001", kPageScriptTimeout},
        {"zero", "0", kPageScriptTimeout},
        {"empty", "", kPageScriptTimeout},
        {"not a whole number", "1.5", kPageScriptTimeout},
        {"negative", "-5", kPageScriptTimeout},
        {"huge", "99999999999999999999", kPageScriptTimeout},
    };
    for (const auto& c : cases) EXPECT_EQ(page_timeout_from(c.value), c.limit) << c.name;
}

}  // namespace
}  // namespace quendle::sim
