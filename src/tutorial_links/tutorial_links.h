#pragma once
// Addresses of the web site's help pages, by topic and interface language.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/web_site.h"

namespace quendle::tutorial_links {

inline constexpr char kUnsupportedLanguage[] = "Unsupported tutorial language";
inline constexpr char kUnknownTopic[] = "Unknown tutorial topic";

// Topic "hub" (none), "emails", "ai", "drafts" or "updates"; locale "en"
// (none) or "zh-CN", both exact. The locale is checked first.
Result<std::string, std::string> tutorial_url(const std::optional<std::string>& topic,
                                              const std::optional<std::string>& locale,
                                              std::string_view website_origin = kWebsiteOrigin);

}  // namespace quendle::tutorial_links
