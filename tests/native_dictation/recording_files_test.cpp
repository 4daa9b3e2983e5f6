/*
 * Checks the files a recording leaves, by playing a known sound into the simulated microphone and
 * reading the result back. The WAV test compares samples with the source after each buffer and
 * again after the stop, while the M4A test demuxes and decodes the file and checks its format,
 * length and level. The remaining tests make writes fail and put a link in the recording's way.
 * The source tone has to be written to disk before the platform can play it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "native_dictation/ffmpeg.h"
#include "recorder_rig.h"
#include "sim/sound_file.h"

namespace quendle::qn {
namespace {

using testing::Rig;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr double kToneAmplitude = 16384;  // half of full scale

// One second of a 1 kHz tone at 48 kHz, as a WAV file in the rig's folder.
std::vector<std::int16_t> tone_file(Rig& r, const std::string& name) {
    std::vector<std::int16_t> samples(48000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(
            std::lround(kToneAmplitude * std::sin(2 * M_PI * 1000 * i / 48000.0)));
    testing::write_wav(r.dir / name, 48000, samples);
    return samples;
}

// The largest distance between the recording's 16 kHz samples and the
// source's, away from the resampler's edges: its first samples and, once the
// recording is complete, the tail it flushed against silence.
int largest_error(const std::vector<std::int16_t>& recorded,
                  const std::vector<std::int16_t>& source_48k, std::size_t tail = 0) {
    int worst = 0;
    // Guards the unsigned subtraction, which would wrap for a recording shorter than the tail.
    // Such a recording yields 0, so callers check the length separately.
    const std::size_t end = recorded.size() > tail ? recorded.size() - tail : 0;
    // 48 kHz is three times 16 kHz, so sample j lines up with source sample 3j: 100 and 300 both
    // lie at 6.25 ms.
    for (std::size_t j = 8; j < end && 3 * j < source_48k.size(); ++j)
        worst = std::max(worst, std::abs(recorded[j] - source_48k[3 * j]));
    return worst;
}

mode_t mode_of(const std::string& path) {
    // Zeroed so that a failed stat gives mode 0, which cannot pass for the expected 0600.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(RecordingFiles, WavHoldsEachBufferAsSoonAsItIsDelivered) {
    Rig r;
    const auto source = tone_file(r, "tone.wav");
    ASSERT_TRUE(r.platform.play_file(r.dir / "tone.wav"));
    ASSERT_EQ(r.start(), 0);
    std::size_t samples = 0;
    // These 99 steps and the buffer at time zero make 100 buffers of 160 samples, the 16000
    // checked after the stop. For the same reason, up to buffer + 1 buffers can be in the file at
    // each step.
    for (int buffer = 1; buffer < 100; ++buffer) {
        r.clock.advance(10ms);
        const std::string wav = testing::read_file(r.path);
        ASSERT_GE(wav.size(), kWavHeaderBytes);
        EXPECT_EQ(testing::u32_at(wav, 4), kWavUnknownSize) << "while recording";
        EXPECT_EQ(testing::u32_at(wav, 40), kWavUnknownSize) << "while recording";
        const auto recorded = testing::wav_samples(wav);
        EXPECT_GT(recorded.size(), samples) << "buffer " << buffer << " is in the file";
        EXPECT_LE(recorded.size(), 160u * (buffer + 1)) << "buffer " << buffer;
        EXPECT_LE(largest_error(recorded, source), 200) << "buffer " << buffer;
        samples = recorded.size();
    }
    EXPECT_EQ(r.stop(), 0);
    const std::string wav = testing::read_file(r.path);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(testing::u32_at(wav, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(testing::u32_at(wav, 24), 16000u);
    EXPECT_EQ(testing::u32_at(wav, 28), 32000u);
    EXPECT_EQ(testing::u32_at(wav, 40), wav.size() - kWavHeaderBytes);
    const auto recorded = testing::wav_samples(wav);
    EXPECT_EQ(recorded.size(), 16000u) << "one second at 16 kHz";
    EXPECT_LE(largest_error(recorded, source, 8), 200);
    EXPECT_EQ(mode_of(r.path), 0600);
}

TEST(RecordingFiles, M4aReadsBackAsAacOfThePlayedLength) {
    Rig r;
    tone_file(r, "tone.wav");
    const std::string path = r.dir / "session-7.m4a";
    ASSERT_TRUE(r.platform.play_file(r.dir / "tone.wav"));
    ASSERT_EQ(r.start(path.c_str(), nullptr, false), 0);
    r.clock.advance(990ms);  // buffers 0 to 99: one second
    EXPECT_EQ(r.stop(), 0);
    EXPECT_EQ(mode_of(path), 0600);

    AVFormatContext* raw = nullptr;
    ASSERT_EQ(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
    // Takes over the context right after the open, so that it is released even when a later ASSERT
    // leaves the test early. The raw pointer stays usable while this lives.
    InputFormatPtr input(raw);
    ASSERT_GE(avformat_find_stream_info(raw, nullptr), 0);
    ASSERT_EQ(raw->nb_streams, 1u);
    const AVCodecParameters* audio = raw->streams[0]->codecpar;
    EXPECT_EQ(audio->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(audio->sample_rate, 44100);
    EXPECT_EQ(audio->ch_layout.nb_channels, 1);
    // The tolerance of 30 ms is a little more than one AAC frame, 1024 samples or about 23 ms at
    // 44.1 kHz.
    EXPECT_NEAR(static_cast<double>(raw->duration) / AV_TIME_BASE, 1.0, 0.03);

    auto decoded = sim::decode_sound_file(path);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_NEAR(static_cast<double>(decoded.value().size()), 48000, 1500);
    double sum = 0;
    for (float v : decoded.value()) sum += static_cast<double>(v) * v;
    // A sine's RMS is its peak over the square root of two, so half of full scale gives about
    // 0.354.
    EXPECT_NEAR(std::sqrt(sum / decoded.value().size()), 0.5 / std::sqrt(2), 0.02)
        << "the tone's level";
}

TEST(RecordingFiles, WriteErrorsEndTheRecordingUncleanly) {
    for (bool wav : {true, false}) {
        Rig r;
        const std::string path = r.dir / (wav ? "a.wav" : "a.m4a");
        r.platform.play_tones(1000, {-20});
        ASSERT_EQ(r.start(path.c_str(), nullptr, wav), 0) << wav;
        r.platform.fail("file.write");
        // Long enough for about four AAC frames; a single 10 ms buffer would not fill even one.
        r.clock.advance(100ms);
        EXPECT_EQ(r.stop(), -2) << (wav ? "WAV" : "M4A");
    }
}

TEST(RecordingFiles, AnExistingPathOrLinkIsNeverWrittenThrough) {
    Rig r;
    const std::string target = r.dir / "someone-elses";
    std::ofstream(target) << "kept";
    fs::create_symlink(target, r.path);
    // A refused start may neither follow the link, which would overwrite the target, nor remove
    // the link as if it were its own unfinished file.
    EXPECT_EQ(r.start(), -4);
    EXPECT_EQ(testing::read_file(target), "kept");
    EXPECT_TRUE(fs::is_symlink(r.path));
}

}  // namespace
}  // namespace quendle::qn
