/*
 * Maps an optional topic and an optional language to a tutorial URL or one of two error texts,
 * checked by one loop over a table of cases. A last check passes another origin and expects it in
 * place of the default one.
 */
#include "tutorial_links/tutorial_links.h"

#include <gtest/gtest.h>

namespace quendle::tutorial_links {
namespace {

TEST(TutorialUrl, TopicsAndLanguages) {
    struct Case {
        const char* name;
        std::optional<std::string> topic;
        std::optional<std::string> locale;
        // Compared with value() when ok is true and with error() otherwise.
        std::string reply;  // the URL, or the error text
        bool ok;
    };
    const std::string site = kWebsiteOrigin;
    // The rows with "fr" pin the order of the checks: "nope" with "fr" must give the language
    // error, so the language is judged before the topic.
    const Case cases[] = {
        {"nothing given: the hub in English", std::nullopt, std::nullopt, site + "/docs", true},
        {"hub in Chinese", "hub", "zh-CN", site + "/zh/docs", true},
        {"emails", "emails", "en", site + "/docs/emails-messages", true},
        {"ai in Chinese", "ai", "zh-CN", site + "/zh/docs/ai-prompts", true},
        {"drafts in Chinese", "drafts", "zh-CN", site + "/zh/docs/dictate-draft", true},
        {"drafts", "drafts", std::nullopt, site + "/docs/dictate-draft", true},
        {"updates: the site's root", "updates", "en", site + "/", true},
        {"updates in Chinese: the same root", "updates", "zh-CN", site + "/", true},
        {"language before topic", "updates", "fr", kUnsupportedLanguage, false},
        {"language before an unknown topic", "nope", "fr", kUnsupportedLanguage, false},
        {"language case matters", "hub", "zh-cn", kUnsupportedLanguage, false},
        {"empty language", "hub", "", kUnsupportedLanguage, false},
        {"topic case matters", "Emails", "en", kUnknownTopic, false},
        {"empty topic", "", "en", kUnknownTopic, false},
    };
    for (const auto& c : cases) {
        auto url = tutorial_url(c.topic, c.locale);
        // ASSERT rather than EXPECT, because the next line picks value() or error() by c.ok, which
        // fits the result only once the two agree.
        ASSERT_EQ(url.ok(), c.ok) << c.name;
        EXPECT_EQ(c.ok ? url.value() : url.error(), c.reply) << c.name;
    }
    EXPECT_EQ(tutorial_url("ai", std::nullopt, "https://site.example").value(),
              "https://site.example/docs/ai-prompts");
}

}  // namespace
}  // namespace quendle::tutorial_links
