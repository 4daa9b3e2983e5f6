/*
 * Asks the native layer for an audio file's length and maps a negative reply to nothing.
 */
#include "macos/finishing/audio_duration.h"

#include "common/unicode.h"
#include "quendle/native/qn_native_dictation.h"

namespace quendle::macos {

std::optional<std::uint64_t> audio_duration_ms(const std::string& path) {
    // An embedded NUL would cut the C string short and name another file.
    if (path.find('\0') != std::string::npos || !is_valid_utf8(path)) return std::nullopt;
    const std::int64_t ms = qn_audio_file_duration_ms(path.c_str());
    if (ms < 0) return std::nullopt;
    return static_cast<std::uint64_t>(ms);
}

}  // namespace quendle::macos
