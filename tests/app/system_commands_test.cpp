/*
 * Calls the system commands through a headless shell on a simulated platform, then compares each
 * reply with what the platform recorded: URLs opened, permission prompts shown, calls made. The
 * fixture registers the commands and starts the app, and each test sets platform state before it
 * calls by window label, "main" or "overlay". The two tables of URL cases share run(), which looks
 * just at the URLs a step added. Platform state is not reset between rows of a table, so what one
 * row sets stays until a later row replaces it.
 */
#include "app/system_commands.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "common/web_site.h"
#include "macos/push_to_talk/keyboard_permissions.h"
#include "quendle/native/qn_system.h"
#include "sim/platform.h"
#include "table_app.h"

namespace quendle::app {
namespace {

using shell::headless::CallOutcome;
using sim::PermissionState;
using testing::added_since;

// The refusal that main-window commands give the overlay. Replies are compared whole, so a change
// to the command's wording must be made here too.
constexpr char kWindowText[] = "session credentials are available only to the main window";

// The system commands behind a headless shell with both windows, on a fresh
// simulated system.
class SystemCommands : public ::testing::Test {
  protected:
    // Registration comes first because the table has to be filled before start(). start() also
    // creates the shell that call() goes through; a call made earlier would use a null pointer.
    SystemCommands() {
        register_system_commands(app_.table());
        app_.start();
    }

    // Leaving out args sends an empty object, not null, which is how the rows with no arguments
    // and the "target missing" row reach their commands.
    CallOutcome call(const std::string& label, const std::string& command,
                     Json args = Json::object()) {
        return app_.call(label, command, std::move(args));
    }

    // One call: its reply and the URLs it asked the system to open.
    struct Step {
        const char* name;
        const char* window;
        const char* command;
        Json args;
        // Null when a row needs no setup. run() tests for that first, since calling an empty
        // std::function throws.
        std::function<void(sim::Platform&)> arrange;
        bool ok;
        // The value of a success or the text of an error. A success with nothing to report is Json
        // null, written as nullptr in the rows.
        Json reply;
        // The URLs this step alone adds, in order. An attempt the opener fails is recorded as
        // well, so those rows list their URL, while a call refused beforehand lists none.
        std::vector<std::string> opened;
    };
    // Plays the rows in order on the one platform of the test. Failed comparisons are reported
    // under the row's name and the loop goes on, except for a missing answer.
    void run(const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            // The platform's list of opened URLs keeps growing, so each step remembers its length
            // first. After a first row that opened one page, the second starts with before = 1 and
            // compares from index 1 on.
            const std::size_t before = platform_.opened().size();
            if (step.arrange) step.arrange(platform_);
            auto outcome = call(step.window, step.command, step.args);
            // Without an answer there is no reply to compare, so this ends run() and skips the
            // remaining rows.
            ASSERT_TRUE(outcome.answered) << step.name;
            EXPECT_EQ(outcome.ok, step.ok) << step.name;
            EXPECT_EQ(outcome.value, step.reply) << step.name;
            EXPECT_EQ(added_since(platform_.opened(), before), step.opened) << step.name;
        }
    }

    // Members are built from top to bottom and destroyed in reverse: the platform needs the clock,
    // and the installation needs the platform. Keep this order when adding one.
    VirtualClock clock_;
    sim::Platform platform_{clock_, clock_};
    sim::ScopedPlatform installed_{platform_};
    testing::TableApp app_;  // last: stops before what its commands use
};

// Makes an arrange step that scripts the opener's next answer. The numbers are captured by value
// because the step runs long after this function has returned. For QN_OPEN_NOT_STARTED the detail
// is an errno that ends up as text in the reply; for QN_OPEN_FAILED it is an exit status, which
// the reply leaves out. One script serves one open: in the settings table, the row after the
// EACCES one succeeds with no reset.
std::function<void(sim::Platform&)> opener_answers(std::int32_t status, std::int32_t detail) {
    return [=](sim::Platform& p) { p.script_open({status, detail}); };
}

// Fixes the order of checks in open_tutorial_page as well as the addresses. From the overlay,
// locale "fr" yields the language error, while no arguments at all yield the window error, so the
// address is worked out before the window is checked. Swapping the two would change the first
// reply. Null topic and locale count as absent and lead to the hub, but a topic of the wrong type
// is an argument error.
TEST_F(SystemCommands, WebPagesOpenOnlyForTheMainWindow) {
    // Taking the origin from the constant leaves the rows to check the paths: topic "ai" with
    // locale "zh-CN" becomes /zh/docs/ai-prompts after it.
    const std::string site = kWebsiteOrigin;
    run({
        {"privacy policy",
         "main",
         "open_privacy_policy",
         Json::object(),
         nullptr,
         true,
         nullptr,
         {site + "/privacy-policy"}},
        {"terms of service",
         "main",
         "open_terms_of_service",
         Json::object(),
         nullptr,
         true,
         nullptr,
         {site + "/terms-of-service"}},
        {"overlay opens nothing",
         "overlay",
         "open_privacy_policy",
         Json::object(),
         nullptr,
         false,
         kWindowText,
         {}},
        {"tutorial in Chinese",
         "main",
         "open_tutorial_page",
         {{"topic", "ai"}, {"locale", "zh-CN"}},
         nullptr,
         true,
         nullptr,
         {site + "/zh/docs/ai-prompts"}},
        {"tutorial with nulls is the hub",
         "main",
         "open_tutorial_page",
         {{"topic", nullptr}, {"locale", nullptr}},
         nullptr,
         true,
         nullptr,
         {site + "/docs"}},
        {"the address is worked out before the window rule",
         "overlay",
         "open_tutorial_page",
         {{"locale", "fr"}},
         nullptr,
         false,
         "Unsupported tutorial language",
         {}},
        {"unknown topic",
         "main",
         "open_tutorial_page",
         {{"topic", "Emails"}},
         nullptr,
         false,
         "Unknown tutorial topic",
         {}},
        {"tutorial from the overlay",
         "overlay",
         "open_tutorial_page",
         Json::object(),
         nullptr,
         false,
         kWindowText,
         {}},
        {"opener exits with status 1",
         "main",
         "open_terms_of_service",
         Json::object(),
         opener_answers(QN_OPEN_FAILED, 1),
         false,
         "failed to open the Terms of Service page",
         {site + "/terms-of-service"}},
        {"opener cannot start",
         "main",
         "open_privacy_policy",
         Json::object(),
         opener_answers(QN_OPEN_NOT_STARTED, ENOENT),
         false,
         "failed to open the Privacy Policy page: No such file or directory",
         {site + "/privacy-policy"}},
        {"tutorial opener cannot start",
         "main",
         "open_tutorial_page",
         Json::object(),
         [](sim::Platform& p) { p.fail("opener.open", 1); },
         false,
         "failed to open the tutorial website: No such file or directory",
         {site + "/docs"}},
        {"topic of the wrong type",
         "main",
         "open_tutorial_page",
         {{"topic", 1}},
         nullptr,
         false,
         "invalid args `topic` for command `open_tutorial_page`: invalid type: number, expected a "
         "string",
         {}},
    });
}

// Here the window is checked before the target's value: the overlay sending "nope" gets the window
// error, not the unsupported target. open_input_monitoring_settings has no such rule and works
// from the overlay. Their errors differ too: open_shortcut_settings replies with the system's bare
// text, "Permission denied", while the other puts its own sentence in front. Targets match by
// exact case, so "Accessibility" is refused.
TEST_F(SystemCommands, SystemSettingsPanes) {
    // The three privacy panes share this prefix and differ in the anchor after the question mark.
    // The keyboard pane has an address of its own, so its rows spell it out.
    const std::string security = "x-apple.systempreferences:com.apple.preference.security?";
    run({
        {"accessibility",
         "main",
         "open_shortcut_settings",
         {{"target", "accessibility"}},
         nullptr,
         true,
         nullptr,
         {security + "Privacy_Accessibility"}},
        {"input monitoring",
         "main",
         "open_shortcut_settings",
         {{"target", "input-monitoring"}},
         nullptr,
         true,
         nullptr,
         {security + "Privacy_ListenEvent"}},
        {"microphone",
         "main",
         "open_shortcut_settings",
         {{"target", "microphone"}},
         nullptr,
         true,
         nullptr,
         {security + "Privacy_Microphone"}},
        {"keyboard",
         "main",
         "open_shortcut_settings",
         {{"target", "keyboard"}},
         nullptr,
         true,
         nullptr,
         {"x-apple.systempreferences:com.apple.Keyboard-Settings.extension"}},
        {"targets are exact",
         "main",
         "open_shortcut_settings",
         {{"target", "Accessibility"}},
         nullptr,
         false,
         "unsupported settings target",
         {}},
        {"the settings page's system-input button",
         "main",
         "open_shortcut_settings",
         {{"target", "sound-input"}},
         nullptr,
         false,
         "unsupported settings target",
         {}},
        {"overlay refused before the target is read",
         "overlay",
         "open_shortcut_settings",
         {{"target", "nope"}},
         nullptr,
         false,
         kWindowText,
         {}},
        {"opener cannot start: the system's text",
         "main",
         "open_shortcut_settings",
         {{"target", "keyboard"}},
         opener_answers(QN_OPEN_NOT_STARTED, EACCES),
         false,
         "Permission denied",
         {"x-apple.systempreferences:com.apple.Keyboard-Settings.extension"}},
        {"input monitoring settings from the overlay",
         "overlay",
         "open_input_monitoring_settings",
         Json::object(),
         nullptr,
         true,
         nullptr,
         {security + "Privacy_ListenEvent"}},
        {"input monitoring settings cannot start",
         "main",
         "open_input_monitoring_settings",
         Json::object(),
         opener_answers(QN_OPEN_NOT_STARTED, ENOENT),
         false,
         "failed to open Input Monitoring settings: No such file or directory",
         {security + "Privacy_ListenEvent"}},
        {"target missing",
         "main",
         "open_shortcut_settings",
         Json::object(),
         nullptr,
         false,
         "command open_shortcut_settings missing required key target",
         {}},
    });
}

// Reads both permissions in four combinations. An undetermined permission reads as false just like
// a denied one, and the single yes-or-no answer is true when both are granted.
TEST_F(SystemCommands, KeyboardPermissions) {
    struct Case {
        const char* name;
        PermissionState accessibility;
        PermissionState input_monitoring;
        bool granted;
        // iohid_status stays 0 in these rows because it comes from the HID listener's state, not
        // from the two permissions being set.
        Json status;
    };
    const Case cases[] = {
        {"both granted",
         PermissionState::granted,
         PermissionState::granted,
         true,
         {{"accessibility", true}, {"input_monitoring", true}, {"iohid_status", 0}}},
        {"accessibility denied",
         PermissionState::denied,
         PermissionState::granted,
         false,
         {{"accessibility", false}, {"input_monitoring", true}, {"iohid_status", 0}}},
        {"input monitoring denied",
         PermissionState::granted,
         PermissionState::denied,
         false,
         {{"accessibility", true}, {"input_monitoring", false}, {"iohid_status", 0}}},
        {"both undetermined",
         PermissionState::undetermined,
         PermissionState::undetermined,
         false,
         {{"accessibility", false}, {"input_monitoring", false}, {"iohid_status", 0}}},
    };
    for (const auto& c : cases) {
        platform_.set_accessibility(c.accessibility);
        platform_.set_input_monitoring(c.input_monitoring);
        // Taken afresh for each row, since the platform's counter runs on through the whole test.
        const std::size_t asked = platform_.call_count("permission.accessibility_trusted");
        for (const char* window : {"main", "overlay"}) {
            EXPECT_EQ(call(window, "keyboard_permissions_granted").value, Json(c.granted))
                << c.name;
        }
        // Both windows have asked by now, and neither call may have reached the accessibility
        // query. This has to stand before the status call below, which does read accessibility
        // even while input monitoring is missing: the "input monitoring denied" row expects it to
        // be true.
        if (c.input_monitoring != PermissionState::granted) {
            EXPECT_EQ(platform_.call_count("permission.accessibility_trusted"), asked)
                << c.name << ": accessibility is not asked while input monitoring is missing";
        }
        EXPECT_EQ(call("overlay", "keyboard_permission_status").value, c.status) << c.name;
    }
    // Checked once after the loop because prompts accumulate, so one shown in an earlier row would
    // still be in the list.
    EXPECT_TRUE(platform_.permission_prompts().empty()) << "reading never prompts";
}

// Follows one platform through three requests: both permissions missing, then input monitoring
// alone, then neither. The reply gives the state as it is after asking, so the first one still
// says false twice.
TEST_F(SystemCommands, RequestPromptsForWhatIsMissingAndNeverGrants) {
    platform_.set_accessibility(PermissionState::undetermined);
    platform_.set_input_monitoring(PermissionState::undetermined);
    auto asked = call("main", "request_keyboard_permissions");
    EXPECT_EQ(asked.value,
              (Json{{"accessibility", false}, {"input_monitoring", false}, {"iohid_status", 0}}));
    // Input monitoring is asked for first, and the comparison depends on that order.
    EXPECT_EQ(platform_.permission_prompts(),
              (std::vector<std::string>{"input-monitoring", "accessibility"}));
    // On the simulated platform an unanswered prompt turns undetermined into denied. The next
    // request therefore starts from a denied input monitoring and still prompts for it.
    EXPECT_EQ(platform_.accessibility(), PermissionState::denied);
    EXPECT_EQ(platform_.input_monitoring(), PermissionState::denied);

    // Stands for the user granting accessibility in between. The list is cumulative, so the one
    // new prompt appears as its third entry.
    platform_.set_accessibility(PermissionState::granted);
    call("overlay", "request_keyboard_permissions");
    EXPECT_EQ(platform_.permission_prompts(),
              (std::vector<std::string>{"input-monitoring", "accessibility", "input-monitoring"}))
        << "only what is missing is asked for";

    platform_.set_input_monitoring(PermissionState::granted);
    EXPECT_EQ(call("main", "request_keyboard_permissions").value,
              (Json{{"accessibility", true}, {"input_monitoring", true}, {"iohid_status", 0}}));
    EXPECT_EQ(platform_.permission_prompts().size(), 3u);
}

// Checks the packed form without the shell. With both permissions granted and the listener ready,
// the word is 1 + 1 * 256 + 2 * 65536 = 0x00020101, and the JSON is unpacked from that same word.
// No permission is set here, so the test relies on a fresh platform reporting both as granted.
TEST(KeyboardPermissionWord, PacksTheThreeValues) {
    VirtualClock clock;
    sim::Platform platform(clock, clock);
    sim::ScopedPlatform installed(platform);
    // A local status is passed in so the test can claim "ready" without touching the process-wide
    // one, which the last line expects still to be 0.
    std::atomic<std::uint8_t> iohid{static_cast<std::uint8_t>(macos::IohidStatus::ready)};
    const std::uint32_t word = macos::keyboard_permission_status(iohid);
    EXPECT_EQ(word, 0x00020101u) << "bytes from the lowest: 1, 1, 2, 0";
    EXPECT_EQ(keyboard_permission_status_json(word),
              (Json{{"accessibility", true}, {"input_monitoring", true}, {"iohid_status", 2}}));
    EXPECT_EQ(macos::IOHID_STATUS().load(), 0) << "nothing starts the HID listener yet";
}

TEST_F(SystemCommands, MicrophonePermissionNames) {
    struct Case {
        std::int32_t value;
        const char* name;
    };
    // Values 0 to 3 each have a name. 7 and -1 lie on either side of that range and show that
    // other numbers become "unknown" instead of failing the call.
    const Case cases[] = {{0, "not-determined"}, {1, "restricted"}, {2, "denied"},
                          {3, "authorized"},     {7, "unknown"},    {-1, "unknown"}};
    for (const auto& c : cases) {
        platform_.set_microphone_authorization(c.value);
        EXPECT_EQ(call("overlay", "microphone_permission_status").value, Json(c.name)) << c.value;
    }
}

// Lists devices with a Step of its own, which hides the fixture's inside this test: there is one
// command and no URL to compare.
TEST_F(SystemCommands, InputDevicesForTheMainWindow) {
    struct Step {
        const char* name;
        const char* window;
        std::function<void(sim::Platform&)> arrange;
        bool ok;
        Json reply;
    };
    // The first row describes an untouched platform, so it must stay ahead of the rows that
    // replace the device list. Those each set list and default together and do not depend on one
    // another.
    const Step steps[] = {
        {"the built-in microphone", "main", nullptr, true,
         Json::parse(
             R"([{"uid":"BuiltInMicrophoneDevice","name":"Built-in Microphone","isDefault":true}])")},
        {"overlay refused", "overlay", nullptr, false, kWindowText},
        {"in the system's order, default marked, missing names empty", "main",
         [](sim::Platform& p) {
             // The default is matched by uid: "bt-2" is marked although its name is missing. A
             // missing uid or name is sent as an empty string, so the page finds all three keys in
             // each entry.
             p.set_input_devices(
                 {{"usb-1", "USB Mic"}, {"bt-2", std::nullopt}, {std::nullopt, "X"}}, "bt-2");
         },
         true,
         Json::parse(R"([{"uid":"usb-1","name":"USB Mic","isDefault":false},)"
                     R"({"uid":"bt-2","name":"","isDefault":true},)"
                     R"({"uid":"","name":"X","isDefault":false}])")},
        {"no default device", "main",
         [](sim::Platform& p) {
             p.set_input_devices({{"usb-1", "USB Mic"}}, std::nullopt);
         },
         true, Json::parse(R"([{"uid":"usb-1","name":"USB Mic","isDefault":false}])")},
        {"no microphone", "main", [](sim::Platform& p) { p.set_input_devices({}, std::nullopt); },
         true, Json::array()},
        {"a list the system cannot make", "main",
         [](sim::Platform& p) {
             // A device is present, so the empty list can come only from the scripted failure. The
             // command still succeeds, which means the page cannot tell this case from having no
             // microphone.
             p.set_input_devices({{"usb-1", "USB Mic"}}, "usb-1");
             p.fail("audio.capture_devices", 1);
         },
         true, Json::array()},
    };
    for (const auto& step : steps) {
        if (step.arrange) step.arrange(platform_);
        auto outcome = call(step.window, "list_native_input_devices");
        EXPECT_EQ(outcome.ok, step.ok) << step.name;
        EXPECT_EQ(outcome.value, step.reply) << step.name;
    }
}

}  // namespace
}  // namespace quendle::app
