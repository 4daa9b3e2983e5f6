#pragma once
// Semantic versions (Semantic Versioning 2.0): MAJOR.MINOR.PATCH with an
// optional pre-release ("-beta.1") and build metadata ("+5"). The order is
// major, minor, patch, then pre-release precedence (a release ranks above its
// pre-releases), then build metadata, which does count: "0.1.13+1" ranks
// above "0.1.13", so a rebuilt release is still offered as an update.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendle {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers
    std::vector<std::string> build;

    friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
    friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
        return (a <=> b) == 0;
    }
};

// Exactly the grammar of the standard: no blanks, no "v", numbers without
// leading zeros that fit 64 bits, identifiers of [0-9A-Za-z-] that are not empty.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace quendle
