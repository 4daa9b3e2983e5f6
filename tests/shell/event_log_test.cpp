/*
 * Checks that a window's event log drops its oldest entries past the limit without touching
 * another window's log, and that a bare Router records nothing until keep_event_log() is called.
 */
#include "shell/event_log.h"

#include <gtest/gtest.h>

#include "shell/headless/headless_app.h"
#include "shell/router.h"

namespace quendle::shell {
namespace {

TEST(EventLog, KeepsTheNewestEventsOfEachWindow) {
    headless::HeadlessApp app{Hooks{}};
    WindowConfig main;
    main.label = kMainLabel;
    ASSERT_TRUE(app.start(main));
    WindowConfig overlay;
    overlay.label = kOverlayLabel;
    ASSERT_TRUE(app.create_window(overlay));

    ASSERT_TRUE(app.emit("to-all", 0));
    // With "to-all" this makes 10,001 events for the main window. The log ends up as ticks 1 to
    // 10,000, so just the one entry before them has been pushed out.
    for (int n = 1; n <= 10'000; ++n) ASSERT_TRUE(app.emit_to(kMainLabel, "tick", n));

    const auto events = app.received_events(kMainLabel);
    ASSERT_EQ(events.size(), kEventLogLimit);
    EXPECT_EQ(events.front(), (std::pair<std::string, Json>{"tick", 1})) << "the oldest dropped";
    EXPECT_EQ(events.back(), (std::pair<std::string, Json>{"tick", 10'000}));
    EXPECT_EQ(app.received_events(kOverlayLabel),
              (std::vector<std::pair<std::string, Json>>{{"to-all", 0}}))
        << "another window keeps its own";
}

TEST(EventLog, NothingIsRecordedUntilTheLogIsKept) {
    Router router{Hooks{}, BackendCommands{}};
    std::vector<Json> heard;
    router.listen("tick",
                  [&](const std::string&, const Json& payload) { heard.push_back(payload); });

    router.delivered({kMainLabel}, "tick", 1);
    EXPECT_TRUE(router.events(kMainLabel).empty());
    // Keeping the log is not retroactive: payload 1 went by before this call and stays out of it.
    router.keep_event_log();
    router.delivered({kMainLabel}, "tick", 2);
    EXPECT_EQ(router.events(kMainLabel), (std::vector<std::pair<std::string, Json>>{{"tick", 2}}));
    EXPECT_EQ(heard, (std::vector<Json>{1, 2})) << "native listeners hear every event";
}

}  // namespace
}  // namespace quendle::shell
