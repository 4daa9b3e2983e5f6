// WAV by hand: the header goes out first with unknown sizes, so that a
// streaming reader finds the samples at byte 44 from the start; each device
// buffer is appended with one write, so the reader sees it within one buffer
// period; the real sizes replace the placeholders when the output finishes.
#include <limits>

#include "native_dictation/audio_converter.h"
#include "native_dictation/audio_file_writer.h"

namespace quendle::qn {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class WavWriter final : public AudioFileWriter {
  public:
    WavWriter(RecordingFileDriver& files, int fd)
        : files_(files), fd_(fd), converter_(kWavRate, AV_SAMPLE_FMT_S16) {}

    Result<void, std::string> begin() override {
        if (!files_.write(
                fd_, bytes_of(canonical_wav_header(kWavRate, kWavUnknownSize, kWavUnknownSize))))
            return make_err(std::string("could not write the WAV header"));
        return {};
    }

    Result<void, std::string> append(const DeviceAudio& audio) override {
        buffer_.clear();
        if (!converter_.convert(audio, buffer_))
            return make_err(std::string("could not convert the device audio"));
        return write_samples();
    }

    Result<void, std::string> finish() override {
        buffer_.clear();
        if (!converter_.flush(buffer_))
            return make_err(std::string("could not convert the device audio"));
        if (auto written = write_samples(); !written) return written;
        // A recording too long for the size fields keeps the placeholders,
        // which readers take as "to the end of the file".
        if (data_bytes_ > std::numeric_limits<std::uint32_t>::max() - 36) return {};
        const auto data = static_cast<std::uint32_t>(data_bytes_);
        if (files_.seek(fd_, 0, SEEK_SET) != 0 ||
            !files_.write(fd_, bytes_of(canonical_wav_header(kWavRate, 36 + data, data))))
            return make_err(std::string("could not write the WAV sizes"));
        return {};
    }

  private:
    Result<void, std::string> write_samples() {
        if (buffer_.empty()) return {};
        if (!files_.write(fd_, buffer_)) return make_err(std::string("could not write samples"));
        data_bytes_ += buffer_.size();
        return {};
    }

    RecordingFileDriver& files_;
    int fd_;
    AudioConverter converter_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t data_bytes_ = 0;
};

}  // namespace

std::string canonical_wav_header(std::uint32_t rate, std::uint32_t riff_size,
                                 std::uint32_t data_size) {
    std::string h;
    h.reserve(kWavHeaderBytes);
    h += "RIFF";
    put_u32(h, riff_size);
    h += "WAVEfmt ";
    put_u32(h, 16);
    put_u16(h, 1);  // PCM
    put_u16(h, 1);  // mono
    put_u32(h, rate);
    put_u32(h, rate * 2);  // bytes per second
    put_u16(h, 2);         // block alignment
    put_u16(h, 16);        // bits per sample
    h += "data";
    put_u32(h, data_size);
    return h;
}

std::unique_ptr<AudioFileWriter> make_wav_writer(RecordingFileDriver& files, int fd) {
    return std::make_unique<WavWriter>(files, fd);
}

}  // namespace quendle::qn
