/*
 * Follows each settings command from the calling window to the stored value and to the change
 * event that both windows receive. The fixture puts its own settings, polish store and command
 * table behind a headless shell. Two further tests go around it: one calls the setters directly
 * with an emitter that fails, the other checks the application's own table and polish handler.
 * Values are stored before they are announced, so a refused call sends no event and a failed
 * announcement does not undo the change.
 */
#include "app/settings_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/commands.h"
#include "app/lifecycle.h"
#include "config/app_config.h"
#include "shell/headless/headless_app.h"

namespace quendle::app {

using commands::CommandTable;

namespace {

using shell::headless::CallOutcome;
using shell::headless::HeadlessApp;
using Events = std::vector<std::pair<std::string, Json>>;

// Fresh settings served by a table of their own, behind a headless shell with
// both windows.
class SettingsCommands : public ::testing::Test {
  protected:
    // The polish command is added as a separate row because it works on a store of its own. As the
    // hooks contain only `dispatch`, the application's set-up does not run, and the overlay is
    // created here for the calls and events that need it.
    SettingsCommands() {
        register_settings_commands(table_, settings_);
        table_.add(smart_polish_command_row(polish_));
        shell::Hooks hooks;
        hooks.dispatch = [this](shell::App& a, shell::CommandCall& call) {
            return table_.dispatch(a, call);
        };
        app_ = std::make_unique<HeadlessApp>(hooks);
        EXPECT_TRUE(app_->start(config::main_window_config()).ok());
        EXPECT_TRUE(app_->create_window(overlay_window_config()).ok());
    }

    CallOutcome call(const std::string& label, const std::string& command, Json args) {
        return app_->call(label, command, std::move(args));
    }

    // Declared ahead of `settings_`, which is constructed from it.
    std::atomic<bool> authorized_{false};
    config::DictationSettings settings_{authorized_};
    polish::SettingsStore polish_;
    CommandTable table_;
    std::unique_ptr<HeadlessApp> app_;  // last: stops before what its commands use
};

TEST_F(SettingsCommands, RepliesAndChangeEvents) {
    struct Step {
        const char* name;
        const char* window;
        const char* command;
        Json args;
        bool ok;
        Json reply;
        Events events;  // new events, the same in both windows
    };
    const Json lang_zh = {{"language", "zh"}};
    // Settings carry over from step to step. Setting the same language twice announces twice,
    // whereas repeating the interface locale is silent, so the second "zh-CN" expects no event.
    // "EN" and "Formal" are refused rather than lower-cased. Leaving out the output locale is
    // allowed. Three steps succeed with a change to the input that only the final checks reveal or
    // with no event at all: provider, keyterms and base URL.
    const Step steps[] = {
        {"language from the overlay",
         "overlay",
         "set_dictation_language",
         {{"language", "zh"}},
         true,
         nullptr,
         {{"dictation-language-changed", lang_zh}}},
        {"same language again still announces",
         "main",
         "set_dictation_language",
         {{"language", "zh"}},
         true,
         nullptr,
         {{"dictation-language-changed", lang_zh}}},
        {"refused language announces nothing",
         "main",
         "set_dictation_language",
         {{"language", "EN"}},
         false,
         "unsupported dictation language",
         {}},
        {"translation target",
         "overlay",
         "set_translation_target_language",
         {{"language", "auto"}},
         true,
         nullptr,
         {{"translation-target-language-changed", {{"language", "auto"}}}}},
        {"interface locale",
         "main",
         "set_app_locale",
         {{"locale", "zh-CN"}},
         true,
         nullptr,
         {{"app-locale-changed", {{"locale", "zh-CN"}}}}},
        {"same interface locale is silent",
         "main",
         "set_app_locale",
         {{"locale", "zh-CN"}},
         true,
         nullptr,
         {}},
        {"locale read back", "overlay", "get_app_locale", Json::object(), true, "zh-CN", {}},
        {"provider is silent",
         "overlay",
         "set_dictation_provider",
         {{"provider", "deepgram_streaming"}},
         true,
         nullptr,
         {}},
        {"output locale absent",
         "main",
         "set_dictation_output_locale",
         Json::object(),
         true,
         nullptr,
         {}},
        {"keyterms",
         "main",
         "set_dictation_keyterms",
         {{"keyterms", {" Quendle "}}},
         true,
         nullptr,
         {}},
        {"base URL",
         "overlay",
         "set_dictation_api_base_url",
         {{"url", "https://api.example.com/"}, {"serverId", "quendle"}, {"localDebug", false}},
         true,
         nullptr,
         {}},
        {"smart polish style is checked",
         "overlay",
         "set_smart_polish",
         {{"enabled", true}, {"style", "Formal"}},
         false,
         "invalid polish style",
         {}},
        {"smart polish",
         "overlay",
         "set_smart_polish",
         {{"enabled", true}, {"style", "formal"}},
         true,
         nullptr,
         {}},
    };
    // Number of events each window should have received before the current step. It reaches 2
    // after the two language steps, stays there for the refused one, and ends at 4 after the
    // translation target and the first locale change.
    std::size_t seen = 0;
    for (const auto& step : steps) {
        auto outcome = call(step.window, step.command, step.args);
        ASSERT_TRUE(outcome.answered) << step.name;
        EXPECT_EQ(outcome.ok, step.ok) << step.name;
        EXPECT_EQ(outcome.value, step.reply) << step.name;
        for (const char* label : {"main", "overlay"}) {
            auto events = app_->received_events(label);
            // Takes the events after the first `seen`. The clamp keeps the start inside the list
            // when a window received fewer than expected; the slice is then empty and the
            // comparison reports it, instead of the iterator running past the end.
            EXPECT_EQ(Events(events.begin() + static_cast<long>(std::min(seen, events.size())),
                             events.end()),
                      step.events)
                << step.name << " in " << label;
        }
        // Advances by the expected count, not the received one, so a surplus event also shows up
        // in the next step's slice.
        seen += step.events.size();
    }
    // The end state after all steps: the refused "EN" left "zh" in place, the keyterm lost its
    // surrounding spaces and the base URL its trailing slash.
    EXPECT_EQ(settings_.dictation_language(), "zh");
    EXPECT_EQ(settings_.translation_target_language(), "auto");
    EXPECT_EQ(settings_.dictation_provider(), config::DictationProvider::deepgram_streaming);
    EXPECT_EQ(settings_.dictation_keyterms(), std::vector<std::string>{"Quendle"});
    EXPECT_EQ(settings_.dictation_api_base_url(), "https://api.example.com");
    EXPECT_EQ(settings_.dictation_server_id(), "quendle");
    EXPECT_EQ(polish_.settings(), (polish::PolishSettings{true, polish::PolishStyle::formal}));
}

TEST_F(SettingsCommands, MainOnlyCommandsRefuseTheOverlayAndChangeNothing) {
    struct Case {
        const char* command;
        Json args;
    };
    const Case cases[] = {
        {"set_interaction_sounds", {{"enabled", false}}},
        {"set_app_locale", {{"locale", "zh-CN"}}},
        {"set_native_microphone", {{"uid", "usb-mic"}}},
    };
    for (const auto& c : cases) {
        auto outcome = call("overlay", c.command, c.args);
        EXPECT_FALSE(outcome.ok) << c.command;
        EXPECT_EQ(outcome.value, Json("session credentials are available only to the main window"))
            << c.command;
    }
    // These are the starting values, and each differs from what the refused call tried to set, so
    // a change that slipped through would show.
    EXPECT_TRUE(settings_.interaction_sounds());
    EXPECT_EQ(settings_.app_locale(), 0);
    EXPECT_EQ(settings_.native_microphone_uid(), std::nullopt);
    EXPECT_TRUE(app_->received_events("main").empty());

    // The same arguments succeed from main, which shows that the window was the reason for the
    // refusal.
    EXPECT_TRUE(call("main", "set_native_microphone", {{"uid", "usb-mic"}}).ok);
    EXPECT_EQ(settings_.native_microphone_uid(), "usb-mic");
}

TEST_F(SettingsCommands, ArgumentsAreDecodedExactly) {
    struct Case {
        const char* name;
        const char* command;
        Json args;
        Json reply;  // the rejection
    };
    // Replies are compared in full, so the wording is part of the contract. Keys must be in camel
    // case: "server_id" is not taken for "serverId", which is then reported as missing. The
    // keyterm case sends a list holding the number 1, and the element's type is what gets
    // rejected.
    const Case cases[] = {
        {"missing language", "set_dictation_language", Json::object(),
         "command set_dictation_language missing required key language"},
        {"keyterm that is not a string",
         "set_dictation_keyterms",
         {{"keyterms", {1}}},
         "invalid args `keyterms` for command `set_dictation_keyterms`: invalid type: number, "
         "expected a string"},
        {"snake-case key",
         "set_dictation_api_base_url",
         {{"url", "u"}, {"server_id", "quendle"}, {"localDebug", false}},
         "command set_dictation_api_base_url missing required key serverId"},
        {"empty output locale",
         "set_dictation_output_locale",
         {{"locale", ""}},
         "output locale must be cmn-Hans or cmn-Hant"},
    };
    for (const auto& c : cases) {
        auto outcome = call("main", c.command, c.args);
        EXPECT_FALSE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.value, c.reply) << c.name;
    }
    // Null is accepted where the empty string above was refused: null means no output locale,
    // while "" counts as an unknown one.
    EXPECT_TRUE(call("main", "set_dictation_output_locale", {{"locale", nullptr}}).ok);
}

TEST(SettingsEvents, AFailedEmitIsTheErrorButTheValueStays) {
    std::atomic<bool> authorized{false};
    config::DictationSettings settings(authorized);
    // Stands in for a window that can no longer be reached; every event sent through it fails.
    const EmitFn failing = [](const std::string&, const Json&) -> Result<void, std::string> {
        return make_err(std::string("window gone"));
    };
    auto language = set_dictation_language(settings, failing, "de");
    ASSERT_FALSE(language.ok());
    EXPECT_EQ(language.error(), "window gone");
    // The error reaches the caller although the new language is already stored, so an error reply
    // does not mean that nothing changed.
    EXPECT_EQ(settings.dictation_language(), "de");

    auto target = set_translation_target_language(settings, failing, "zh");
    ASSERT_FALSE(target.ok());
    EXPECT_EQ(target.error(), "window gone");
    EXPECT_EQ(settings.translation_target_language(), "zh");

    // Unlike the two setters above, this one swallows the emit error and reports success.
    EXPECT_TRUE(set_app_locale(settings, failing, "zh-CN").ok())
        << "the locale event never fails the command";
    // The locale is kept as a number: 0 at the start, 1 for "zh-CN".
    EXPECT_EQ(settings.app_locale(), 1);
}

TEST(ApplicationDispatcher, ServesSmartPolishAndEverySettingRow) {
    const std::vector<std::string> rows = application_commands().names();
    const char* expected_order[] = {"set_interaction_sounds",
                                    "set_app_locale",
                                    "get_app_locale",
                                    "set_native_microphone",
                                    "set_dictation_api_base_url",
                                    "set_dictation_language",
                                    "set_dictation_provider",
                                    "set_dictation_keyterms",
                                    "set_dictation_output_locale",
                                    "set_translation_target_language"};
    auto at = rows.begin();
    for (const char* name : expected_order) {
        // Each search begins at the previous hit, so the names must appear in this relative order,
        // though other rows may lie between them. Once a name is not found, `at` stays at the end
        // and every later name fails as well.
        at = std::find(at, rows.end(), name);
        EXPECT_NE(at, rows.end()) << name << " missing or out of order";
    }

    shell::Hooks hooks;
    // Calls the application's own handler in place of the fixture's table.
    hooks.dispatch = [](shell::App& a, shell::CommandCall& call) {
        return with_smart_polish_handler(a, call);
    };
    HeadlessApp app(hooks);
    ASSERT_TRUE(app.start(config::main_window_config()).ok());
    auto refused = app.call("main", "set_smart_polish", {{"enabled", true}, {"style", "Formal"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, Json("invalid polish style"));
    EXPECT_TRUE(app.call("main", "set_smart_polish", {{"enabled", true}, {"style", "concise"}}).ok);
    // Read through the free function, because this handler writes to the shared polish settings
    // and not to a store owned by the test.
    EXPECT_EQ(polish::settings(), (polish::PolishSettings{true, polish::PolishStyle::concise}));
}

}  // namespace
}  // namespace quendle::app
