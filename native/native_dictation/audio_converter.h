#pragma once
// Device audio to one mono output format, through libswresample. The device
// may change its rate or channel count between buffers; what the old format
// still held is flushed before the new one starts.

#include <cstdint>
#include <vector>

#include "native_dictation/capture_driver.h"
#include "native_dictation/ffmpeg.h"

namespace quendle::qn {

class AudioConverter {
  public:
    // Mono at `rate` in `format` (packed).
    AudioConverter(std::int32_t rate, AVSampleFormat format);

    // Appends the converted samples of `audio` to `out` (raw bytes of the
    // output format); false when the audio cannot be converted.
    bool convert(const DeviceAudio& audio, std::vector<std::uint8_t>& out);
    // Appends what the resampler still holds.
    bool flush(std::vector<std::uint8_t>& out);

  private:
    bool run(const std::uint8_t* const* in, int frames, std::vector<std::uint8_t>& out);

    std::int32_t rate_;
    AVSampleFormat format_;
    ResamplerPtr swr_;
    std::int32_t in_rate_ = 0;
    std::int32_t in_channels_ = 0;
};

}  // namespace quendle::qn
