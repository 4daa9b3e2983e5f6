#pragma once
// The two recording formats, written into a descriptor the recorder opened.
// WAV (16 kHz, mono, 16-bit PCM) is written by hand so that a reader can
// stream it while it grows; M4A (AAC, 44.1 kHz, mono) goes through
// libavformat's "ipod" muxer on custom I/O over the descriptor.

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "native_dictation/capture_driver.h"

namespace quendle::qn {

inline constexpr std::int32_t kWavRate = 16000;
inline constexpr std::int32_t kM4aRate = 44100;
inline constexpr std::size_t kWavHeaderBytes = 44;
// The size fields of a WAV header whose output has not finished yet.
inline constexpr std::uint32_t kWavUnknownSize = 0xFFFFFFFF;

// The canonical 44-byte header of mono 16-bit PCM.
std::string canonical_wav_header(std::uint32_t rate, std::uint32_t riff_size,
                                 std::uint32_t data_size);

class AudioFileWriter {
  public:
    virtual ~AudioFileWriter() = default;
    // The file's header, before any audio.
    virtual Result<void, std::string> begin() = 0;
    // Converts and writes one stretch of device audio.
    virtual Result<void, std::string> append(const DeviceAudio& audio) = 0;
    // Writes what is still held and completes the file; the descriptor stays open.
    virtual Result<void, std::string> finish() = 0;
};

std::unique_ptr<AudioFileWriter> make_wav_writer(RecordingFileDriver& files, int fd);
std::unique_ptr<AudioFileWriter> make_m4a_writer(RecordingFileDriver& files, int fd);

}  // namespace quendle::qn
