/*
 * Runs the application's start, second launch, window close and debug output on a headless shell,
 * and checks the window-label guard and the deep-link filter as plain functions. The shell tests
 * build a `Started`, which performs the whole set-up, and then read window state and received
 * events back from the shell. A second launch passes its arguments through the filter, sends
 * surviving links to the windows as an event, and restores the main window even when no link
 * survived. The debug test changes an environment variable of the whole process, so it unsets it
 * at the end.
 */
#include "app/lifecycle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/debug_log.h"
#include "config/app_config.h"
#include "config/windows.h"
#include "macos/session/session_control.h"
#include "shell/headless/headless_app.h"

namespace quendle::app {
namespace {

using shell::headless::HeadlessApp;

TEST(Windows, EnsureMainWindowComparesTheLabelExactly) {
    struct Case {
        const char* label;
        bool ok;
    };
    // "Main" and "main " rule out case folding and trimming. An empty label is refused like a
    // wrong one.
    for (const Case& c : {Case{"main", true}, Case{"overlay", false}, Case{"Main", false},
                          Case{"main ", false}, Case{"settings", false}, Case{"", false}}) {
        auto result = config::ensure_main_window(c.label);
        EXPECT_EQ(result.ok(), c.ok) << c.label;
        if (!c.ok) {
            EXPECT_EQ(result.error(), "session credentials are available only to the main window")
                << c.label;
        }
    }
}

TEST(Lifecycle, DeepLinkFilterKeepsQuendleUrlsInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> urls;
    };
    const Case cases[] = {
        {"no arguments", {}, {}},
        {"executable path only", {"/usr/bin/quendle"}, {}},
        {"callback among others",
         {"/usr/bin/quendle", "quendle://auth/callback?code=a&state=b", "https://example.com/x"},
         {"quendle://auth/callback?code=a&state=b"}},
        {"two links in argument order",
         {"quendle://account/refresh", "--flag", "quendle://auth/callback?x=1"},
         {"quendle://account/refresh", "quendle://auth/callback?x=1"}},
        {"scheme compared without case", {"QUENDLE://auth/callback"}, {"quendle://auth/callback"}},
        {"look-alike scheme", {"quendlex://auth", "quendle:"}, {"quendle:"}},
        {"relative reference", {"auth/callback", "//quendle/x"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(single_instance_website_deep_links(c.args), c.urls) << c.name;
}

TEST(Lifecycle, DeepLinksWithCharactersBrowsersAcceptArePassedOnEncoded) {
    struct Case {
        const char* name;
        std::string arg;
        const char* url;  // null: not a link
    };
    // The encoding depends on the part of the URL. Braces become %7B and %7D in the path but stay
    // as they are in the query and fragment, while a space becomes %20 in all three. Non-ASCII
    // text is encoded byte by byte from UTF-8, so U+00E9 gives %C3%A9, in the host too. A bar is
    // kept in path and query, yet in the host it makes the argument no URL at all.
    const Case cases[] = {
        {"bar and braces in the query", "quendle://auth/callback?code=a|b&state={x}",
         "quendle://auth/callback?code=a|b&state={x}"},
        {"bar and braces in the path", "quendle://auth/call|back/{id}",
         "quendle://auth/call|back/%7Bid%7D"},
        {"space in the query", "quendle://auth/callback?code=a b",
         "quendle://auth/callback?code=a%20b"},
        {"space in the path", "quendle://auth/my callback", "quendle://auth/my%20callback"},
        {"space and braces in the fragment", "quendle://auth/x#a b{}", "quendle://auth/x#a%20b{}"},
        {"non-ASCII in the query", "quendle://auth/callback?name=Jos\u00e9",
         "quendle://auth/callback?name=Jos%C3%A9"},
        {"non-ASCII in the path", "quendle://auth/\u65e5\u672c",
         "quendle://auth/%E6%97%A5%E6%9C%AC"},
        {"non-ASCII in the host", "quendle://caf\u00e9/x", "quendle://caf%C3%A9/x"},
        {"quotes and angle brackets", "quendle://auth/\"<>?q=\"<>",
         "quendle://auth/%22%3C%3E?q=%22%3C%3E"},
        {"spaces around dropped", " quendle://auth/x\n", "quendle://auth/x"},
        {"bar in the host is no URL", "quendle://a|b/x", nullptr},
        {"space in the host is no URL", "quendle://a b/x", nullptr},
    };
    for (const auto& c : cases) {
        const auto urls = single_instance_website_deep_links({"/usr/bin/quendle", c.arg});
        // A null `url` turns into an empty list, so a rejected argument must yield nothing, not an
        // empty string.
        const auto expected = c.url ? std::vector<std::string>{c.url} : std::vector<std::string>{};
        EXPECT_EQ(urls, expected) << c.name;
    }
}

struct Started {
    HeadlessApp app{application_hooks()};
    // A constructor cannot use ASSERT, so a failed start is recorded and the test body still runs.
    Started() { EXPECT_TRUE(app.start(config::main_window_config()).ok()); }
};

TEST(Lifecycle, SetUpRunsItsStepsInOrderAndCreatesTheHiddenOverlay) {
    std::vector<std::string> names;
    for (const auto& step : setup_steps()) names.push_back(step.name);
    // Compared as a whole list, so adding, dropping or moving a step fails here. Focusing main
    // comes last, after the overlay exists.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "app_handle", "screen_monitoring", "realtime_preparation",
                         "session_directory", "analytics", "open_url_handler", "overlay_window",
                         "key_monitors", "audio_device_monitor", "focus_main"}));

    Started s;
    auto overlay = s.app.window_state("overlay");
    EXPECT_TRUE(overlay.exists);
    EXPECT_FALSE(overlay.visible);
    const auto* config = s.app.window_config("overlay");
    // Fatal, because the pointer is dereferenced below.
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->page, "overlay.html");
    EXPECT_EQ(config->title, "Quendle Overlay");
    EXPECT_EQ(config->width, 560);
    EXPECT_EQ(config->height, 220);
    // Joined with "or" under EXPECT_FALSE: a single flag that is on fails the check.
    EXPECT_FALSE(config->resizable || config->decorations || config->focusable || config->shadow);
    EXPECT_TRUE(config->transparent && config->always_on_top && config->skip_taskbar);
    EXPECT_TRUE(s.app.window_state("main").focused);
    EXPECT_NE(config::app_handle(), nullptr);
    EXPECT_TRUE(macos::session_control().deepgram_realtime) << "no Deepgram realtime client";
}

TEST(Lifecycle, SecondLaunchEmitsOnlyQuendleUrlsAndRestoresMain) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::size_t events;
    };
    const Case cases[] = {
        {"no arguments", {"/usr/bin/quendle"}, 0},
        {"web address only", {"/usr/bin/quendle", "https://example.com"}, 0},
        {"one link and a web address",
         {"/usr/bin/quendle", "quendle://auth/callback?c=1", "https://example.com"},
         1},
    };
    for (const auto& c : cases) {
        // A new shell for each case, so event counts start from zero.
        Started s;
        // Minimized and closed first, so the restore has both states to undo; the assertion proves
        // the window was really hidden.
        s.app.minimize("main");
        s.app.request_close("main");
        ASSERT_FALSE(s.app.window_state("main").visible) << c.name;
        s.app.second_launch(c.args);
        auto events = s.app.received_events("main");
        ASSERT_EQ(events.size(), c.events) << c.name;
        if (c.events) {
            EXPECT_EQ(events[0].first, "deep-link://new-url");
            // The payload is an array even for a single link, and the web address has been
            // filtered out of it.
            EXPECT_EQ(events[0].second, Json::array({"quendle://auth/callback?c=1"}));
            EXPECT_EQ(s.app.received_events("overlay").size(), 1u)
                << "deep links go to every window";
        }
        // The open-URL handler restores from a posted task; a round trip on the loop settles it.
        s.app.run_on_main_sync([] {});
        auto main = s.app.window_state("main");
        EXPECT_TRUE(main.visible && main.focused && !main.minimized) << c.name;
    }
}

TEST(Lifecycle, ClosingMainHidesItAndOtherWindowsCloseNormally) {
    Started s;
    s.app.request_close("main");
    EXPECT_TRUE(s.app.window_state("main").exists);
    EXPECT_FALSE(s.app.window_state("main").visible);
    s.app.reopen();
    EXPECT_TRUE(s.app.window_state("main").visible);
    // The same request that only hides main destroys the overlay.
    s.app.request_close("overlay");
    EXPECT_FALSE(s.app.window_state("overlay").exists);
}

constexpr char kSetUpLines[] =
    "[quendle] overlay: created label=overlay visible=false\n"
    "[quendle] install: listen_event=true ax_trusted=true\n";

TEST(Lifecycle, DebugLineOnlyWhenTheVariableIsPresentEvenEmpty) {
    struct Case {
        const char* name;
        const char* value;  // null: unset
        const char* expected;
    };
    const Case cases[] = {
        {"unset", nullptr, ""},
        {"empty", "", kSetUpLines},
        {"set", "1", kSetUpLines},
    };
    for (const auto& c : cases) {
        if (c.value) {
            setenv("QUENDLE_DEBUG", c.value, 1);
        } else {
            unsetenv("QUENDLE_DEBUG");
        }
        // Capture starts before the shell does, and the inner scope ends the shell before the text
        // is collected.
        testing::internal::CaptureStderr();
        { Started s; }
        // The key monitors' own threads write after these, in no fixed order.
        const std::string lines = testing::internal::GetCapturedStderr();
        // Only the leading part is compared. With the variable unset that part has length zero and
        // matches anything, which is why the next check demands that the output be empty.
        EXPECT_EQ(lines.substr(0, std::string(c.expected).size()), c.expected) << c.name;
        if (!*c.expected) {
            EXPECT_EQ(lines, "") << c.name;
        }
    }
    unsetenv("QUENDLE_DEBUG");
}

TEST(Time, UnixNowIsAfterTheEpoch) {
    // The bound is a moment in 2020 in milliseconds. A clock that returned seconds, around 1.7
    // billion, would fall far below it.
    EXPECT_GT(unix_now_ms(), 1'600'000'000'000ULL);
}

}  // namespace
}  // namespace quendle::app
