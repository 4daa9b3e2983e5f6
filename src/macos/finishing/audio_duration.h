#pragma once
// How long a finished recording's audio lasts, as read back from its file.

#include <cstdint>
#include <optional>
#include <string>

namespace quendle::macos {

// Milliseconds of audio in the file; nothing when it cannot be read or the
// path is not UTF-8 text without NUL.
std::optional<std::uint64_t> audio_duration_ms(const std::string& path);

}  // namespace quendle::macos
