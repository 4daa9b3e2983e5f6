/*
 * Sets simulated audio routes through the command line and checks the printed JSON to the byte,
 * together with the on-screen notice that an AudioDeviceMonitor raises for them. The order is:
 * change the route, move the test clock by the monitor's waiting time, then read the notice. After
 * starting the monitor and after each clock step the fixture runs an empty task on the
 * application's main thread, which holds the test back until that thread has taken it.
 */
#include <gtest/gtest.h>

#include "audio_device_monitor/audio_device_monitor.h"
#include "sim/platform.h"
#include "sim/socket_server.h"
#include "sim_fixture.h"

namespace quendle::sim {
namespace {

// The verbs with the audio-route notice watching the system.
class AudioVerbs : public testing::PlatformSocketTest {
  protected:
    void SetUp() override {
        PlatformSocketTest::SetUp();
        monitor_ = std::make_unique<qn::AudioDeviceMonitor>(
            qn::AudioMonitorSeams{platform_.audio_route_driver(), platform_.display_driver(),
                                  clock_, [] { return false; }, [] { return false; }});
        monitor_->start();
        app_->run_on_main_sync([] {});
    }
    void advance(Millis by) {
        clock_.advance(by);
        app_->run_on_main_sync([] {});
    }

    // A member of the derived fixture is destroyed before the inherited ones, so the monitor goes
    // before the platform and clock it was built on.
    std::unique_ptr<qn::AudioDeviceMonitor> monitor_;
};

// What the verb prints with the built-in microphone and `output`.
std::string routes_with_output(const std::string& output) {
    return R"({"input":{"uid":"BuiltInMicrophoneDevice","name":"Built-in Microphone",)"
           R"("bluetooth":false},"output":)" +
           output + "}\n";
}

// What the notice verb prints once the headset's notice was shown.
std::string headset_notice(bool visible) {
    return std::string(R"({"visible":)") + (visible ? "true" : "false") +
           R"(,"shown":1,"title":"Bluetooth audio switched",)"
           R"("lines":["System output: AirPods Pro"],)"
           R"("frame":{"x":1060,"y":743,"width":360,"height":112}})"
           "\n";
}

constexpr char kBuiltIn[] =
    R"({"input":{"uid":"BuiltInMicrophoneDevice","name":"Built-in Microphone","bluetooth":false},)"
    R"("output":{"uid":"BuiltInSpeakerDevice","name":"Built-in Output","bluetooth":false}})"
    "\n";

TEST_F(AudioVerbs, AHeadsetTakesTheOutputAndTheNoticeShows) {
    EXPECT_EQ(cli({"audio-route"}).out, kBuiltIn);
    EXPECT_EQ(cli({"notice"}).out,
              "{\"visible\":false,\"shown\":0,\"title\":null,\"lines\":[],\"frame\":null}\n");

    auto set = cli({"audio-route", "output", "AirPods Pro", "--bluetooth"});
    EXPECT_EQ(set.status, kCliAnswered) << set.err;
    EXPECT_EQ(set.out, routes_with_output(
                           R"({"uid":"sim:AirPods Pro","name":"AirPods Pro","bluetooth":true})"));
    // By the end of the settle time the notice must be up, with `shown` at 1.
    advance(qn::kRouteSettle);
    EXPECT_EQ(cli({"notice"}).out, headset_notice(true));

    // The same device, now wired: its uid stays, and leaving Bluetooth is
    // not a change of device.
    EXPECT_EQ(
        cli({"audio-route", "output", "AirPods Pro"}).out,
        routes_with_output(R"({"uid":"sim:AirPods Pro","name":"AirPods Pro","bluetooth":false})"));
    // Once its time is over the notice turns invisible but keeps its title, lines and frame.
    // `shown` is still 1; a 2 would mean that the switch to wired had raised another.
    advance(qn::kNoticeShown);
    EXPECT_EQ(cli({"notice"}).out, headset_notice(false));
}

TEST_F(AudioVerbs, BadUsageChangesNothing) {
    const std::vector<std::vector<std::string>> bad = {
        {"audio-route", "speakers", "AirPods"},
        {"audio-route", "output", ""},
        {"audio-route", "output"},
        {"audio-route", "input", "AirPods", "--wired"},
        {"audio-route", "input", "AirPods", "--bluetooth", "extra"},
        {"notice", "now"},
    };
    for (const auto& args : bad) {
        auto run = cli(args);
        EXPECT_EQ(run.status, kCliUsage) << args.back();
        EXPECT_EQ(run.out, "") << args.back();
    }
    EXPECT_EQ(cli({"audio-route"}).out, kBuiltIn);
    // One lookup of the default input is allowed in the whole test, refused lines included.
    EXPECT_EQ(platform_.call_count("audio.default_device:input"), 1u);
}

}  // namespace
}  // namespace quendle::sim
