#pragma once
// Sound files played into the simulated room, decoded with FFmpeg into the
// simulated microphone's own format.

#include <string>
#include <vector>

#include "common/result.h"

namespace quendle::sim {

// The simulated microphone's format: 48 kHz mono 32-bit float.
inline constexpr int kDeviceRate = 48000;
// The longest file the room plays.
inline constexpr int kMaxSoundSeconds = 600;

// The audio of the file at `path`, in the device's format. Only local files
// are read (FFmpeg's protocols are limited to "file"). A file that cannot be
// opened or decoded, holds no audio or lasts over 10 minutes is refused with
// a message.
Result<std::vector<float>, std::string> decode_sound_file(const std::string& path);

}  // namespace quendle::sim
