/*
 * Checks that the platform's JSON list of input devices is read as a whole or not at all, and that
 * the list is taken from the installed platform.
 */
#include "macos/session/microphone.h"

#include <gtest/gtest.h>

#include "sim/platform.h"

namespace quendle::macos {
namespace {

TEST(InputDeviceList, ReadsOnlyAWholeList) {
    struct Case {
        const char* name;
        std::string json;
        std::vector<NativeInputDevice> devices;
    };
    // One bad entry empties the whole list: in the row with a missing name, device "a" is complete
    // and still dropped. A missing isDefault reads as false, but one of another type, such as 1,
    // is an error.
    const Case cases[] = {
        {"default marked",
         R"([{"uid":"a","name":"A","isDefault":true},{"uid":"b","name":"B"}])",
         {{"a", "A", true}, {"b", "B", false}}},
        {"other keys ignored",
         R"([{"uid":"a","name":"A","isDefault":false,"rate":48000}])",
         {{"a", "A", false}}},
        {"empty list", "[]", {}},
        {"invalid UTF-8 reads as U+FFFD",
         "[{\"uid\":\"a\",\"name\":\"Mic \xff\"}]",
         {{"a", "Mic \xef\xbf\xbd", false}}},
        {"name missing: nothing", R"([{"uid":"a","name":"A"},{"uid":"b"}])", {}},
        {"uid null: nothing", R"([{"uid":null,"name":"A"}])", {}},
        {"isDefault not a boolean: nothing", R"([{"uid":"a","name":"A","isDefault":1}])", {}},
        {"repeated key: nothing", R"([{"uid":"a","uid":"b","name":"A"}])", {}},
        {"not a list", R"({"uid":"a","name":"A"})", {}},
        {"unparsable", "[{", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_input_devices(c.json), c.devices) << c.name;
    }
}

TEST(InputDeviceList, ComesFromThePlatform) {
    VirtualClock clock;
    sim::Platform platform(clock, clock);
    // Installed for the scope of the test, so input_devices() asks this simulated platform.
    sim::ScopedPlatform installed(platform);
    EXPECT_EQ(
        input_devices(),
        (std::vector<NativeInputDevice>{{"BuiltInMicrophoneDevice", "Built-in Microphone", true}}));
    // A failing platform call gives an empty list, the same result as having no devices.
    platform.fail("audio.capture_devices", 1);
    EXPECT_TRUE(input_devices().empty()) << "no list from the platform";
    EXPECT_EQ(microphone_permission_status(), 3);
}

}  // namespace
}  // namespace quendle::macos
