/*
 * Builds a help page's address from origin, language prefix, "/docs" and topic suffix, or returns
 * an error text for an unsupported locale or topic.
 */
#include "tutorial_links/tutorial_links.h"

namespace quendle::tutorial_links {

Result<std::string, std::string> tutorial_url(const std::optional<std::string>& topic,
                                              const std::optional<std::string>& locale,
                                              std::string_view website_origin) {
    const std::string language = locale.value_or("en");
    std::string prefix;
    if (language == "zh-CN") {
        prefix = "/zh";
    } else if (language != "en") {
        return make_err(std::string(kUnsupportedLanguage));
    }
    const std::string page = topic.value_or("hub");
    const std::string origin(website_origin);
    // This topic skips both the language prefix and "/docs", so "zh-CN" gives the same address as
    // "en". It comes after the locale check, so "fr" is refused here too.
    if (page == "updates") return origin + "/";
    std::string suffix;
    if (page == "emails") {
        suffix = "/emails-messages";
    } else if (page == "ai") {
        suffix = "/ai-prompts";
    } else if (page == "drafts") {
        suffix = "/dictate-draft";
    } else if (page != "hub") {
        return make_err(std::string(kUnknownTopic));
    }
    return origin + prefix + "/docs" + suffix;
}

}  // namespace quendle::tutorial_links
