/*
 * Checks the "mic" verbs, which choose the simulated input device and the file it plays, and their
 * effect on the native recorder. WAV files are generated in the test's temporary folder, which is
 * also the working directory, so relative names can be tested. Playback and recording run on the
 * fixture's virtual clock, so a tone ends exactly when a test advances time past its length. Steps
 * within a test build on each other, since they share one platform.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "native_dictation/audio_file_writer.h"
#include "quendle/native/qn_native_dictation.h"
#include "sim/platform.h"
#include "sim/socket_server.h"
#include "sim_fixture.h"

namespace quendle::sim {
namespace {

using namespace std::chrono_literals;

// A tone of `seconds` at `rate`, as a canonical WAV file.
void write_tone(const std::string& path, std::uint32_t rate, std::uint32_t seconds) {
    // Two bytes per sample, one channel. The RIFF size counts the 36 header bytes that follow it
    // plus the data.
    const std::uint32_t data = rate * seconds * 2;
    std::string bytes = qn::canonical_wav_header(rate, 36 + data, data);
    for (std::uint32_t i = 0; i < rate * seconds; ++i) {
        // A square wave, eight samples up and eight down, which is 1 kHz at a rate of 16000. The
        // cast wraps -8000 to 57536 (0xE0C0), and the low byte goes first as WAV requires: C0, E0.
        const auto v = static_cast<std::uint16_t>(i % 16 < 8 ? 8000 : -8000);
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>(v >> 8);
    }
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The CLI, run from the test's folder.
class MicrophoneVerbs : public testing::PlatformSocketTest {
  protected:
    void SetUp() override {
        PlatformSocketTest::SetUp();
        previous_ = std::filesystem::current_path();
        // The working directory belongs to the whole process, so TearDown must put it back before
        // the temporary folder goes away.
        std::filesystem::current_path(dir_.path());
        write_tone(dir_ / "tone.wav", 16000, 1);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        PlatformSocketTest::TearDown();
    }

    std::filesystem::path previous_;
};

constexpr char kBuiltIn[] = R"({"uid":"BuiltInMicrophoneDevice","name":"Built-in Microphone"})";

// Both arguments are JSON text already: an object or null for the device, a quoted path or null
// for the file.
std::string state(const std::string& device, const std::string& playing) {
    return R"({"device":)" + device + R"(,"playing":)" + playing + "}\n";
}

TEST_F(MicrophoneVerbs, PlayStopAndDevice) {
    // The answer names the file by its full path, so "tone.wav" and "./tone.wav" must both come
    // out as this one string.
    const std::string tone = "\"" + dir_.file("tone.wav") + "\"";
    struct Step {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        Millis later{0};  // virtual time that passes after the step
    };
    // The tone lasts 1000 ms. After 999 ms the stop arrives just before its end; after the full
    // 1000 ms the next answer reports null without a stop. Naming a new device gives it a uid made
    // of "sim:" and its name, while the built-in one returns with its own.
    const Step steps[] = {
        {"a file named from the caller's folder",
         {"mic", "play", "tone.wav"},
         state(kBuiltIn, tone),
         999ms},
        {"still playing", {"mic", "stop"}, state(kBuiltIn, "null")},
        {"again", {"mic", "play", "./tone.wav"}, state(kBuiltIn, tone), 1000ms},
        {"silence after the file",
         {"mic", "device", "Built-in Microphone"},
         state(kBuiltIn, "null")},
        {"a new device",
         {"mic", "device", "USB Mic"},
         state(R"({"uid":"sim:USB Mic","name":"USB Mic"})", "null")},
        {"the built-in keeps its uid",
         {"mic", "device", "Built-in Microphone"},
         state(kBuiltIn, "null")},
        {"no device", {"mic", "device", "--none"}, state("null", "null")},
    };
    for (const auto& s : steps) {
        auto run = cli(s.args);
        EXPECT_EQ(run.status, kCliAnswered) << s.name << ": " << run.err;
        EXPECT_EQ(run.out, s.out) << s.name;
        clock_.advance(s.later);
    }
}

TEST_F(MicrophoneVerbs, RefusedFilesLeaveThePlaybackAsItWas) {
    std::ofstream(dir_ / "notes.txt") << "no audio in here";
    // The limit is on duration, not size: the low rate keeps 601 seconds down to about 1.2 MB.
    // ten.wav lasts exactly 600 seconds and must still be accepted.
    write_tone(dir_ / "long.wav", 1000, 601);
    write_tone(dir_ / "ten.wav", 1000, 600);
    ASSERT_EQ(cli({"mic", "play", "tone.wav"}).status, kCliAnswered);
    struct Case {
        const char* name;
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {"missing", "missing.wav", dir_.file("missing.wav") + " cannot be opened"},
        {"no audio", "notes.txt", dir_.file("notes.txt")},
        {"over 10 minutes", "long.wav", dir_.file("long.wav") + " lasts over 10 minutes"},
    };
    for (const auto& c : cases) {
        auto run = cli({"mic", "play", c.file});
        EXPECT_EQ(run.status, kCliNotAnswered) << c.name;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
        // The clock stands still in this test, so tone.wav cannot have ended by itself; a
        // different value means the refusal touched the playback.
        EXPECT_EQ(platform_.playing(), dir_.file("tone.wav")) << c.name;
    }
    EXPECT_EQ(cli({"mic", "play", "ten.wav"}).status, kCliAnswered) << "ten minutes exactly";

    // Missing, empty and surplus arguments and an unknown word are usage errors, unlike a file
    // that is named but cannot be played.
    const std::vector<std::vector<std::string>> usages = {
        {"mic"},           {"mic", "play"},       {"mic", "play", ""},
        {"mic", "device"}, {"mic", "device", ""}, {"mic", "stop", "x"},
        {"mic", "louder"},
    };
    for (const auto& u : usages) {
        EXPECT_EQ(cli(u).status, kCliUsage) << ::testing::PrintToString(u);
    }
}

TEST_F(MicrophoneVerbs, ANewDeviceEndsTheRecordingOfTheOldOneWithWhatItHeard) {
    // The native recorder functions take no platform argument, so this one is installed for them
    // while the test runs.
    ScopedPlatform installed(platform_);
    ASSERT_EQ(cli({"mic", "play", "tone.wav"}).status, kCliAnswered);
    const std::string path = dir_.file("flat.wav");
    char name[256] = {}, error[512] = {};
    ASSERT_EQ(qn_native_recorder_start(path.c_str(), nullptr, 3, true, name, sizeof name, error,
                                       sizeof error),
              0);
    EXPECT_STREQ(name, "Built-in Microphone");
    clock_.advance(200ms);
    ASSERT_EQ(cli({"mic", "device", "USB Mic"}).status, kCliAnswered);
    clock_.advance(200ms);
    // Stopping still succeeds after the device is gone, and the 200 ms that followed the change
    // add nothing. A buffer is 160 samples or 320 bytes, so the tolerance of 64 bytes catches even
    // one buffer too many or too few.
    EXPECT_EQ(qn_native_recorder_stop(), 0);
    // 21 buffers of 10 ms at 16 kHz: 3360 samples.
    EXPECT_NEAR(static_cast<double>(std::filesystem::file_size(path)), 44 + 2 * 3360, 64);
}

}  // namespace
}  // namespace quendle::sim
