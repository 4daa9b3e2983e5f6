/*
 * Exercises DictationSettings, which validates and stores the user's dictation choices, and the
 * two pure functions that judge a detected language tag and pick a translation target. A setter
 * either stores its normalised value or returns an error and leaves the old value in place, so the
 * tests read the value back after each refusal as well. The settings object also works on a
 * session flag handed to its constructor, which a change of server namespace or local-debug mode
 * clears. Most tests build their own object and flag; the last two use the process-wide ones,
 * whose state carries over from one test to the next.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "config/native_session.h"
#include "quendle/native/app_settings.h"

namespace quendle::config {
namespace {

std::string provider_name(const DictationSettings& s) {
    return std::string(dictation_provider_name(s.dictation_provider()));
}

// set_app_locale returns whether the locale changed; dropping that value gives it the same result
// type as the other setters, so it fits the Apply signature in the table below.
Result<void, std::string> set_locale(DictationSettings& s, std::string_view locale) {
    auto changed = s.set_app_locale(locale);
    if (!changed) return make_err(changed.error());
    return {};
}

TEST(DictationSettings, InitialValues) {
    // Declared before the settings because they work on this flag rather than on a copy, so it has
    // to outlive them.
    std::atomic<bool> authorized{true};
    DictationSettings s(authorized);
    EXPECT_EQ(s.dictation_language(), "auto");
    EXPECT_EQ(s.dictation_provider(), DictationProvider::speechmatics_streaming);
    // Pins the number behind the enumerator, so reordering the enumeration shows up here.
    EXPECT_EQ(static_cast<int>(s.dictation_provider()), 3);
    EXPECT_TRUE(s.interaction_sounds());
    EXPECT_EQ(s.dictation_output_locale(), std::nullopt);
    EXPECT_EQ(s.translation_target_language(), "en");
    // Locale 0 is the one named en, as the refused app locale row in the next test shows.
    EXPECT_EQ(s.app_locale(), 0);
    EXPECT_TRUE(s.dictation_keyterms().empty());
    EXPECT_EQ(s.native_microphone_uid(), std::nullopt);
    EXPECT_EQ(s.dictation_server_id(), "tamselflow");
    EXPECT_EQ(s.dictation_api_base_url(), std::nullopt);
    EXPECT_FALSE(s.dictation_local_debug());
}

TEST(DictationSettings, ParsersStoreOrRefuseWithTheirMessage) {
    using Apply = std::function<Result<void, std::string>(DictationSettings&)>;
    using Read = std::function<std::string(const DictationSettings&)>;
    const Read language = [](const DictationSettings& s) { return s.dictation_language(); };
    const Read provider = provider_name;
    const Read locale = [](const DictationSettings& s) {
        return s.dictation_output_locale().value_or("<none>");
    };
    const Read target = [](const DictationSettings& s) { return s.translation_target_language(); };
    const Read app_locale = [](const DictationSettings& s) {
        return std::string(app_locale_name(s.app_locale()));
    };
    const std::string provider_error =
        "dictation provider must be deepgram, deepgram_streaming, whisper, speechmatics, or "
        "speechmatics_streaming";
    struct Case {
        const char* name;
        Apply apply;
        std::string error;  // empty: success
        Read read;
        std::string value;  // after the call (the initial value when refused)
    };
    // Matching is exact: EN, a leading blank and Deepgram are refused instead of being folded or
    // trimmed. For the output locale, an absent value clears the setting, while an empty string is
    // an error.
    const Case cases[] = {
        {"language hi-en", [](auto& s) { return s.set_dictation_language("hi-en"); }, "", language,
         "hi-en"},
        {"language upper case", [](auto& s) { return s.set_dictation_language("EN"); },
         "unsupported dictation language", language, "auto"},
        {"language with a blank", [](auto& s) { return s.set_dictation_language(" en"); },
         "unsupported dictation language", language, "auto"},
        {"provider deepgram", [](auto& s) { return s.set_dictation_provider("deepgram"); }, "",
         provider, "deepgram"},
        {"provider whisper", [](auto& s) { return s.set_dictation_provider("whisper"); }, "",
         provider, "whisper"},
        {"provider capitalised", [](auto& s) { return s.set_dictation_provider("Deepgram"); },
         provider_error, provider, "speechmatics_streaming"},
        {"output locale Hant", [](auto& s) { return s.set_dictation_output_locale("cmn-Hant"); },
         "", locale, "cmn-Hant"},
        {"output locale absent",
         [](auto& s) { return s.set_dictation_output_locale(std::nullopt); }, "", locale, "<none>"},
        {"output locale empty", [](auto& s) { return s.set_dictation_output_locale(""); },
         "output locale must be cmn-Hans or cmn-Hant", locale, "<none>"},
        {"translation target auto",
         [](auto& s) { return s.set_translation_target_language("auto"); }, "", target, "auto"},
        {"translation target de", [](auto& s) { return s.set_translation_target_language("de"); },
         "translation target language must be zh, en, or auto", target, "en"},
        {"app locale zh-CN", [](auto& s) { return set_locale(s, "zh-CN"); }, "", app_locale,
         "zh-CN"},
        {"app locale zh", [](auto& s) { return set_locale(s, "zh"); }, "unsupported app locale",
         app_locale, "en"},
    };
    for (const auto& c : cases) {
        // A fresh object for each row makes the initial value the one a refused call must leave
        // behind: after EN is refused, the language still reads auto.
        std::atomic<bool> authorized{true};
        DictationSettings s(authorized);
        auto result = c.apply(s);
        // Success is written as an empty text, so one comparison covers both the outcome and the
        // exact message.
        EXPECT_EQ(result.ok() ? "" : result.error(), c.error) << c.name;
        EXPECT_EQ(c.read(s), c.value) << c.name;
    }
}

TEST(DictationSettings, AppLocaleReportsWhetherItChanged) {
    std::atomic<bool> authorized{false};
    DictationSettings s(authorized);
    // The initial locale is en, so the first call is a change, the repeat is not, and going back
    // to en is a change again.
    EXPECT_TRUE(s.set_app_locale("zh-CN").value());
    EXPECT_FALSE(s.set_app_locale("zh-CN").value());
    EXPECT_TRUE(s.set_app_locale("en").value());
}

// The count is in units, not bytes: 100 copies of a two-byte character give 200 bytes, which lets
// the tests tell a character limit from a byte limit.
std::string repeat(const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(DictationSettings, KeytermsAreValidatedAsAWholeList) {
    const std::string too_many = "dictation keyterms must contain at most 50 entries";
    const std::string invalid = "dictation keyterms contain an invalid entry";
    std::vector<std::string> tenth_blank(12, "term");
    // Index 9 is the tenth of twelve entries; the other eleven are valid, so a single blank one
    // must sink the whole list.
    tenth_blank[9] = " \t ";
    struct Case {
        const char* name;
        std::vector<std::string> terms;
        std::string error;                // empty: success
        std::vector<std::string> stored;  // when it succeeds
    };
    // Terms are measured in characters: 100 two-byte ones pass with 200 bytes, and 101 fail.
    // Blanks at the ends are trimmed, the ideographic space included, but a line break inside a
    // term is an error. Order and duplicates are kept, and an empty list is a valid way to clear
    // the terms.
    const Case cases[] = {
        {"51 valid terms", std::vector<std::string>(51, "ok"), too_many, {}},
        {"50 terms of 100 characters", std::vector<std::string>(50, repeat("a", 100)), "",
         std::vector<std::string>(50, repeat("a", 100))},
        {"100 two-byte characters", {repeat("\xC3\xA9", 100)}, "", {repeat("\xC3\xA9", 100)}},
        {"101 two-byte characters", {repeat("\xC3\xA9", 101)}, invalid, {}},
        {"blanks around a term (ideographic space)", {"\xE3\x80\x80 Quendle \t"}, "", {"Quendle"}},
        {"line feed between words", {"two\nwords"}, invalid, {}},
        {"carriage return", {"two\rwords"}, invalid, {}},
        {"tenth entry blank", tenth_blank, invalid, {}},
        {"duplicates kept in order", {"b", "a", "b"}, "", {"b", "a", "b"}},
        {"empty list", {}, "", {}},
    };
    for (const auto& c : cases) {
        std::atomic<bool> authorized{false};
        DictationSettings s(authorized);
        // Stores a known list first, so a refused call can be seen to leave it whole and the empty
        // list can be seen to replace it.
        ASSERT_TRUE(s.set_dictation_keyterms({"previous"}).ok());
        auto result = s.set_dictation_keyterms(c.terms);
        EXPECT_EQ(result.ok() ? "" : result.error(), c.error) << c.name;
        const auto expected = c.error.empty() ? c.stored : std::vector<std::string>{"previous"};
        EXPECT_EQ(s.dictation_keyterms(), expected) << c.name;
    }
}

TEST(DictationSettings, MicrophoneUidIsTrimmedAndLimitedInBytes) {
    struct Case {
        const char* name;
        std::optional<std::string> uid;
        bool ok;
        std::optional<std::string> stored;  // when it succeeds
    };
    // The limit is 512 bytes, not characters: 171 three-byte characters are far fewer than 512 but
    // take 513 bytes and are refused. A text of blanks trims to nothing and clears the choice,
    // just as an absent one does.
    const Case cases[] = {
        {"absent", std::nullopt, true, std::nullopt},
        {"blanks only", "   ", true, std::nullopt},
        {"trimmed", "  BuiltInMic:1 ", true, "BuiltInMic:1"},
        {"512 bytes", repeat("m", 512), true, repeat("m", 512)},
        {"513 ASCII characters", repeat("m", 513), false, std::nullopt},
        {"171 three-byte characters", repeat("\xE2\x82\xAC", 171), false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::atomic<bool> authorized{false};
        DictationSettings s(authorized);
        // With a microphone already chosen, a call that clears it can be told apart from one that
        // does nothing.
        ASSERT_TRUE(s.set_native_microphone("previous").ok());
        // The view points into the row's own string, which outlives the call.
        auto result =
            s.set_native_microphone(c.uid ? std::optional<std::string_view>(*c.uid) : std::nullopt);
        EXPECT_EQ(result.ok(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(result.error(), "invalid microphone") << c.name;
        }
        EXPECT_EQ(s.native_microphone_uid(),
                  c.ok ? c.stored : std::optional<std::string>("previous"))
            << c.name;
    }
}

TEST(DictationSettings, BaseUrlNamespaceAndLocalDebugSequence) {
    struct Step {
        const char* name;
        const char* url;
        const char* server_id;
        bool local_debug;
        bool ok;
        std::optional<std::string> stored_url;
        std::string stored_server_id;
        bool stored_local_debug;
        bool authorized_after;  // the flag is set before every step
    };
    // The steps build on each other, so their order matters. Trailing slashes and blanks are cut
    // from a URL, and one that is then empty, such as a lone slash, keeps the stored URL. The
    // first move to quendle spares the session although the initial id is tamselflow; the later
    // move back ends it. The refused step offers a new URL and local-debug mode too, and neither
    // is stored.
    const Step steps[] = {
        {"first namespace keeps the session", "https://api.example.com/// ", "quendle", false, true,
         "https://api.example.com", "quendle", false, true},
        {"blank URL keeps the previous one", "   ", "quendle", false, true,
         "https://api.example.com", "quendle", false, true},
        {"one slash keeps the previous one", "/", "quendle", false, true, "https://api.example.com",
         "quendle", false, true},
        {"URL change alone keeps the session", "https://other.example.com", "quendle", false, true,
         "https://other.example.com", "quendle", false, true},
        {"unknown namespace changes nothing", "https://evil.example.com", "elsewhere", true, false,
         "https://other.example.com", "quendle", false, true},
        {"another namespace ends the session", "", "tamselflow", false, true,
         "https://other.example.com", "tamselflow", false, false},
        {"local-debug change ends the session", "", "tamselflow", true, true,
         "https://other.example.com", "tamselflow", true, false},
        {"same values keep the session", "", "tamselflow", true, true, "https://other.example.com",
         "tamselflow", true, true},
    };
    std::atomic<bool> authorized{false};
    DictationSettings s(authorized);
    for (const auto& step : steps) {
        // Set again before each step, so a cleared flag afterwards is the work of that step and
        // not of an earlier one.
        authorized = true;
        auto result = s.set_dictation_api_base_url(step.url, step.server_id, step.local_debug);
        EXPECT_EQ(result.ok(), step.ok) << step.name;
        if (!step.ok) {
            EXPECT_EQ(result.error(), "unsupported session server namespace") << step.name;
        }
        EXPECT_EQ(s.dictation_api_base_url(), step.stored_url) << step.name;
        EXPECT_EQ(s.dictation_server_id(), step.stored_server_id) << step.name;
        EXPECT_EQ(s.dictation_local_debug(), step.stored_local_debug) << step.name;
        EXPECT_EQ(authorized.load(), step.authorized_after) << step.name;
    }
}

TEST(SourceLanguage, UnknownTags) {
    // A known tag here starts with two or three lower-case letters, followed by well-formed
    // subtags: yue passes, while e, engl and EN do not. The codes und, mul and zxx have the right
    // shape but name no single language, so they count as unknown too.
    const std::pair<const char*, bool> cases[] = {
        {"", true},       {"und", true},         {"mul", true},         {"zxx", true},
        {"e", true},      {"engl", true},        {"EN", true},          {"en-", true},
        {"en--US", true}, {"en-U_S", true},      {"en", false},         {"en-US", false},
        {"yue", false},   {"zh-Hant-TW", false}, {"sr-Latn-RS", false},
    };
    for (const auto& [tag, unknown] : cases)
        EXPECT_EQ(is_unknown_source_language(tag), unknown) << '"' << tag << '"';
}

TEST(SourceLanguage, TranslationTargetResolution) {
    struct Case {
        const char* name;
        const char* target;
        std::optional<std::string_view> detected;
        const char* expected;
    };
    // A fixed target is returned even when it equals the detected language. With auto, Chinese, a
    // missing tag and an unknown tag lead to en, and another known language leads to zh. The tag
    // is trimmed and its case folded first, so the padded ZH-TW counts as Chinese. The primary
    // subtag has to match as a whole: zha is not zh, so it resolves to zh as German does.
    const Case cases[] = {
        {"fixed target stands", "zh", "zh", "zh"},
        {"fixed en stands", "en", "de", "en"},
        {"auto without a tag", "auto", std::nullopt, "en"},
        {"auto with upper-case Taiwanese Chinese in blanks", "auto", "  ZH-TW ", "en"},
        {"auto with plain Chinese", "auto", "zh", "en"},
        {"auto with German", "auto", "de", "zh"},
        {"auto with no linguistic content", "auto", "zxx", "en"},
        {"auto with a malformed tag", "auto", "e-1", "en"},
        {"auto with a tag that only starts like zh", "auto", "zha", "zh"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_translation_target_language(c.target, c.detected), c.expected) << c.name;
    }
}

TEST(ProcessWideSettings, PlatformLayerReadsLocaleAndMicrophone) {
    // This is the object the platform functions read, so a change made through it must show in
    // their answers at once, without any further call.
    auto& settings = DICTATION_SETTINGS();
    ASSERT_TRUE(settings.set_app_locale("zh-CN").ok());
    EXPECT_TRUE(qn_app_locale_is_chinese());
    ASSERT_TRUE(settings.set_app_locale("en").ok());
    EXPECT_FALSE(qn_app_locale_is_chinese());

    ASSERT_TRUE(settings.set_native_microphone("usb-mic").ok());
    EXPECT_TRUE(qn_native_microphone_pinned());
    EXPECT_EQ(native_microphone_uid(), "usb-mic");
    // Clears the pinned microphone again, since the object lives on after this test.
    ASSERT_TRUE(settings.set_native_microphone(std::nullopt).ok());
    EXPECT_FALSE(qn_native_microphone_pinned());
}

TEST(ProcessWideSettings, ANamespaceChangeEndsTheProcessWideNativeSession) {
    auto& settings = DICTATION_SETTINGS();
    auto& authorized = config::NATIVE_SESSION_AUTHORIZED();
    // The process-wide settings are tied to this process-wide flag, so the namespace change below
    // has to clear it without being handed the flag.
    authorized = true;
    // Expects that no other namespace has been set on the shared object before, because only the
    // first one spares the session.
    ASSERT_TRUE(
        settings.set_dictation_api_base_url("https://a.example.com", "quendle", false).ok());
    EXPECT_TRUE(authorized.load()) << "the first namespace keeps the session";
    ASSERT_TRUE(settings.set_dictation_api_base_url("", "tamselflow", false).ok());
    EXPECT_FALSE(authorized.load());
    // The free function reads the same shared settings, so it reports the new namespace.
    EXPECT_EQ(dictation_server_id(), "tamselflow");
}

}  // namespace
}  // namespace quendle::config
