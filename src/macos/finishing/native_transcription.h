#pragma once
// The transcription of one recording, from a batch answer or a realtime stream.

#include <optional>
#include <string>
#include <vector>

namespace quendle::macos {

struct NativeTranscription {
    // Assigned by the maker's service; never blank.
    std::string id;
    // Trimmed; never empty when it comes from a batch answer.
    std::string text;
    // Detected during a realtime stream; always empty for a batch answer.
    std::vector<std::string> languages;
    // Trimmed; absent when missing or blank.
    std::optional<std::string> language_code;
    // As the service sent it.
    std::optional<std::string> model;

    bool operator==(const NativeTranscription&) const = default;
};

}  // namespace quendle::macos
