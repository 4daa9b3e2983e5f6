// The audio-route notice on a fresh simulated system, bound to a headless
// application, on virtual time.
#include "audio_device_monitor/audio_device_monitor.h"

#include <gtest/gtest.h>

#include <functional>

#include "shell/headless/headless_app.h"
#include "sim/platform.h"

namespace quendle::qn {
namespace {

using Side = AudioRouteSide;

// Each test case builds its own Stand, so the counters of one case never leak into the next. The
// monitor's two lambdas capture this, so a Stand has to stay where it was built.
struct Stand {
    Stand() {
        shell::WindowConfig main;
        main.label = shell::kMainLabel;
        (void)app.start(main);
        platform.bind_main(&app);
    }
    // This body runs before any member is destroyed, so the platform drops its pointer to the app
    // while both still exist.
    ~Stand() { platform.bind_main(nullptr); }

    void start() {
        monitor.start();
        settle();
    }
    // Lets the event-loop thread run what was posted to it.
    void settle() {
        app.run_on_main_sync([] {});
    }
    // The settle has to come second: the notice is handled on the event-loop thread, and a test
    // that looked right after the clock moved could look too early.
    void advance(Millis by) {
        clock.advance(by);
        settle();
    }
    void route(Side side, const std::string& name, bool bluetooth) {
        (void)platform.set_audio_route(side, name, bluetooth);
    }
    // Gives an empty list when there is no notice content, so tests can compare without checking
    // first.
    std::vector<std::string> lines() {
        auto n = platform.notice();
        return n.content ? n.content->lines : std::vector<std::string>{};
    }

    // Declaration order is construction order here. The clock comes first because the platform and
    // the monitor take it; the monitor comes last because it needs the platform's drivers and
    // reads the two flags.
    VirtualClock clock;
    shell::headless::HeadlessApp app{shell::Hooks{}};
    sim::Platform platform{clock, clock};
    // The lambdas read both flags when the monitor calls them, so a test may set them after the
    // Stand is built.
    bool pinned = false;
    bool chinese = false;
    AudioDeviceMonitor monitor{
        AudioMonitorSeams{platform.audio_route_driver(), platform.display_driver(), clock,
                          [this] { return pinned; }, [this] { return chinese; }}};
};

TEST(AudioDeviceMonitor, NoticeAfterEachSettledBurst) {
    struct Case {
        const char* name;
        bool pinned = false;
        bool chinese = false;
        std::function<void(Stand&)> before_start;  // the system as the monitor first sees it
        std::function<void(Stand&)> change;
        // With 0 here the loop stops before it looks at title and lines, which is why such rows
        // can hold nullptr.
        std::size_t shown;
        const char* title;
        std::vector<std::string> lines;
    };
    // Both changes happen at the same virtual moment and form one burst, so they give a single
    // notice with two lines: shown is 1, not 2.
    auto headset = [](Stand& s) {
        s.route(Side::output, "AirPods", true);
        s.route(Side::input, "AirPods", true);
    };
    const Case cases[] = {
        {"a headset takes output and microphone",
         false,
         false,
         {},
         headset,
         1,
         "Bluetooth audio switched",
         {"System output: AirPods", "System microphone: AirPods"}},
        {"a pinned microphone leaves only the output line",
         true,
         false,
         {},
         headset,
         1,
         "Bluetooth audio switched",
         {"System output: AirPods"}},
        {"Chinese texts",
         false,
         true,
         {},
         headset,
         1,
         "蓝牙耳机音频已切换",
         {"系统输出: AirPods", "系统麦克风: AirPods"}},
        {"two wired devices",
         false,
         false,
         {},
         [](Stand& s) {
             s.route(Side::output, "USB Speakers", false);
             s.route(Side::input, "USB Microphone", false);
         },
         0,
         nullptr,
         {}},
        {"the headset goes: the output returns to the speakers",
         false,
         false,
         headset,
         [](Stand& s) { s.route(Side::output, "Built-in Output", false); },
         1,
         "Bluetooth audio switched",
         {"System output: Built-in Output"}},
        {"the same headset again is no change", false, false, headset, headset, 0, nullptr, {}},
        {"an unreadable output keeps the last one and shows nothing",
         false,
         false,
         {},
         [](Stand& s) {
             // The route does move to AirPods; only reading the device name fails, so the new
             // output has no complete record to compare.
             s.platform.fail("audio.device_name", 2);
             s.route(Side::output, "AirPods", true);
         },
         0,
         nullptr,
         {}},
        {"no display: no notice",
         false,
         false,
         {},
         [](Stand& s) {
             s.platform.set_displays({});
             s.route(Side::output, "AirPods", true);
         },
         0,
         nullptr,
         {}},
    };
    for (const auto& c : cases) {
        Stand s;
        s.pinned = c.pinned;
        s.chinese = c.chinese;
        // Calling an empty std::function throws, so rows without a starting state skip this. A
        // starting state has to be set before start, or it would count as a change.
        if (c.before_start) c.before_start(s);
        s.start();
        c.change(s);
        // The clock has not moved since the change, so this step lands exactly on the end of the
        // settling time.
        s.advance(kRouteSettle);
        const sim::NoticeState notice = s.platform.notice();
        EXPECT_EQ(notice.shown, c.shown) << c.name;
        EXPECT_EQ(notice.visible, c.shown > 0) << c.name;
        // The platform's panel and the shell's notice keep separate counts, which have to agree.
        EXPECT_EQ(s.app.notice().shown, c.shown) << c.name;
        if (c.shown == 0) continue;
        EXPECT_EQ(notice.content->title, c.title) << c.name;
        EXPECT_EQ(s.lines(), c.lines) << c.name;
    }
}

TEST(AudioDeviceMonitor, AnIncompleteReadingIsComparedWithTheLastCompleteOne) {
    Stand s;
    s.start();
    // The failure covers a single reading, so the next check can read the output again.
    s.platform.fail("audio.default_device:output", 1);
    s.route(Side::output, "AirPods", true);
    s.advance(kRouteSettle);
    EXPECT_EQ(s.platform.notice().shown, 0u);
    // Built-in Output is still the one to compare with, not the missing record.
    s.route(Side::output, "AirPods", true);
    // Had the failed reading replaced the stored record, there would be no previous output, and
    // this move to AirPods would show nothing.
    s.advance(kRouteSettle);
    EXPECT_EQ(s.lines(), std::vector<std::string>{"System output: AirPods"});
    ASSERT_TRUE(s.monitor.previous_output().has_value());
    EXPECT_EQ(*s.monitor.previous_output(), (RouteRecord{"sim:AirPods", "AirPods", true}));
}

TEST(AudioDeviceMonitor, TopRightOfTheMainDisplaysUsableArea) {
    Stand s;
    // The main display is listed second, so a monitor that just took the first entry would put the
    // panel at a negative x.
    s.platform.set_displays(
        {sim::SimDisplay{2, false, QnRect{-1920, 0, 1920, 1080}, QnRect{-1920, 0, 1920, 1080}, 1},
         sim::SimDisplay{1, true, QnRect{0, 0, 1440, 900}, QnRect{0, 0, 1440, 875}, 2}});
    s.start();
    s.route(Side::output, "AirPods", true);
    s.advance(kRouteSettle);
    const auto frame = s.platform.notice().frame;
    ASSERT_TRUE(frame.has_value());
    // This space counts y upwards. With a margin of 20, x is 1440 - 360 - 20 = 1060 and y is 875 -
    // 112 - 20 = 743.
    EXPECT_EQ(std::vector<double>({frame->x, frame->y, frame->w, frame->h}),
              std::vector<double>({1060, 743, 360, 112}));
    // The shell gets it in window space: 20 points under the 25-point menu bar.
    const auto shown = s.app.notice().last;
    ASSERT_TRUE(shown.has_value());
    // Window space counts y down from the top of the full 900-point display: 900 - (743 + 112) =
    // 45.
    EXPECT_EQ(std::vector<double>(
                  {shown->frame.x, shown->frame.y, shown->frame.width, shown->frame.height}),
              std::vector<double>({1060, 45, 360, 112}));
    EXPECT_EQ(shown->title, "Bluetooth audio switched");
}

TEST(AudioDeviceMonitor, ABurstIsCheckedOnce600MsAfterItsLastChange) {
    Stand s;
    s.start();
    // Starting may read the route too, so the test counts from here and not from zero.
    const std::size_t checks = s.platform.call_count("audio.default_device:output");
    s.route(Side::output, "AirPods", true);
    s.advance(Millis(200));
    s.route(Side::input, "AirPods", true);
    s.advance(Millis(200));
    s.route(Side::output, "Headphones", true);
    // The changes come at 0, 200 and 400 ms. This step stops at 999 ms, past the 600 and 800 ms
    // that the first two alone would have given.
    s.advance(kRouteSettle - Millis(1));
    EXPECT_EQ(s.platform.call_count("audio.default_device:output"), checks);
    EXPECT_EQ(s.platform.notice().shown, 0u);
    s.advance(Millis(1));
    EXPECT_EQ(s.platform.call_count("audio.default_device:output"), checks + 1);
    EXPECT_EQ(s.lines(), (std::vector<std::string>{"System output: Headphones",
                                                   "System microphone: AirPods"}));
}

TEST(AudioDeviceMonitor, ANewerNoticeKeepsThePanelUpForItsOwnFourSeconds) {
    Stand s;
    s.start();
    s.route(Side::output, "AirPods", true);
    s.advance(kRouteSettle);
    s.advance(Millis(2000));
    s.route(Side::output, "Built-in Output", false);
    s.advance(kRouteSettle);
    EXPECT_EQ(s.platform.notice().shown, 2u);
    // The first notice appears at 600 ms and would end at 4600 ms. The second appears at 3200 ms,
    // so it stays until 7200 ms, and this step stops at 7199 ms.
    s.advance(kNoticeShown - Millis(1));  // well past the first one's time
    EXPECT_TRUE(s.platform.notice().visible);
    // The end of the first notice's time must not take the panel down, so there is one order-out
    // for both notices.
    EXPECT_EQ(s.platform.call_count("notice.order_out"), 0u);
    s.advance(Millis(1));
    EXPECT_FALSE(s.platform.notice().visible);
    EXPECT_FALSE(s.app.notice().visible);
    EXPECT_EQ(s.platform.call_count("notice.order_out"), 1u);
}

TEST(AudioDeviceMonitor, AFailedListenerIsLoggedAndTheOtherStillWorks) {
    Stand s;
    s.platform.fail("audio.add_listener:input", 1, -50);
    ::testing::internal::CaptureStderr();
    s.start();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Quendle audio route listener failed: -50\n");
    // Without its listener, a microphone change alone starts no check.
    s.route(Side::input, "AirPods", true);
    s.advance(kRouteSettle);
    EXPECT_EQ(s.platform.notice().shown, 0u);
    // The output change starts a check that compares both sides, so the earlier microphone change
    // shows up in this notice as well.
    s.route(Side::output, "AirPods", true);
    s.advance(kRouteSettle);
    EXPECT_EQ(s.lines(),
              (std::vector<std::string>{"System output: AirPods", "System microphone: AirPods"}));
}

TEST(AudioDeviceMonitor, StartsOnce) {
    Stand s;
    s.start();
    // A repeated start must not register a second listener for the same side.
    s.start();
    EXPECT_EQ(s.platform.call_count("audio.add_listener:output"), 1u);
    s.route(Side::output, "AirPods", true);
    s.advance(kRouteSettle);
    EXPECT_EQ(s.platform.notice().shown, 1u);
}

// A change counts only when both records are present, they differ, and Bluetooth is involved. Two
// different wired devices are therefore no change, and neither is a side that could not be read.
TEST(AudioDeviceMonitor, BluetoothRouteChange) {
    const RouteRecord wired{"usb", "USB", false}, other{"usb2", "USB 2", false},
        headset{"bt", "AirPods", true};
    struct Case {
        const char* name;
        std::optional<RouteRecord> previous, current;
        bool changed;
    };
    const Case cases[] = {
        {"wired to headset", wired, headset, true},
        {"headset to wired", headset, wired, true},
        {"wired to wired", wired, other, false},
        {"the same headset", headset, headset, false},
        {"no previous record", std::nullopt, headset, false},
        {"no current record", headset, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bluetooth_route_changed(c.previous, c.current), c.changed) << c.name;
}

}  // namespace
}  // namespace quendle::qn
