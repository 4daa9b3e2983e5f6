/*
 * Runs the recorder against a simulated platform and checks its status codes, the files it leaves,
 * its level meter and its cue sounds. Tests that record share one path: build a Rig, set the
 * platform's input or faults, start, move virtual time so that buffers arrive, stop, then read the
 * results. A fault meant for the start has to be set before it. The cue tests at the end need no
 * Rig: one compares wave bytes with a formula and a hash, the other plays cues through a headless
 * event loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "common/encoding.h"
#include "native_dictation/cue_wave.h"
#include "quendle/native/qn_native_dictation.h"
#include "recorder_rig.h"
#include "shell/headless/headless_app.h"

namespace quendle::qn {
namespace {

using testing::Rig;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Differs from the statuses expected in this file, so a hook that never ran fails its check
// instead of passing as a refusal.
constexpr std::int32_t kNotCalled = 99;

TEST(Recorder, StartAndStopStatuses) {
    struct Case {
        const char* name;
        std::function<void(sim::Platform&)> before;  // the system before the start
        std::function<void(Rig&)> while_recording;   // after a start that succeeded
        std::int32_t start;
        std::int32_t stop;
        // Compared on each row, so a row without a text also requires that the start leaves the
        // error empty.
        std::string error = "";  // the start's error text
        const char* uid = nullptr;
        const char* path = "";  // "" for the rig's path
    };
    // A start that fails leaves nothing to stop, so each row with a nonzero start status expects
    // -1 from the stop. The rows with long delays cost little real time: Rig::driven moves the
    // clock in 100 ms steps while the recorder waits, so 2.9 s is reached in about 29 steps.
    const Case cases[] = {
        {"recording, then a clean stop", {}, {}, 0, 0},
        {"null path", {}, {}, -2, -1, "", nullptr, nullptr},
        {"path not UTF-8", {}, {}, -2, -1, "", nullptr, "/tmp/\xff.wav"},
        {"pinned uid that no device has", {}, {}, -5, -1, "", "USB-1"},
        {"no uid and no default device",
         [](sim::Platform& p) { p.set_input_devices({}, std::nullopt); },
         {},
         -6,
         -1},
        {"microphone denied",
         [](sim::Platform& p) { p.set_microphone_authorization(2); },
         {},
         -3,
         -1,
         "The application is not authorized to record audio."},
        {"microphone restricted",
         [](sim::Platform& p) { p.set_microphone_authorization(1); },
         {},
         -3,
         -1,
         "The application is not authorized to record audio."},
        {"no device input",
         [](sim::Platform& p) { p.fail("capture.device_input"); },
         {},
         -3,
         -1,
         "The device input could not be made."},
        {"session refuses the input",
         [](sim::Platform& p) { p.fail("capture.add_input"); },
         {},
         -3,
         -1},
        {"session refuses the output",
         [](sim::Platform& p) { p.fail("capture.add_output"); },
         {},
         -3,
         -1},
        {"file type not offered",
         [](sim::Platform& p) { p.fail("capture.file_types"); },
         {},
         -7,
         -1},
        {"session does not run",
         [](sim::Platform& p) { p.fail("capture.start_running"); },
         {},
         -4,
         -1},
        {"file cannot be created: the output ends before it starts",
         [](sim::Platform& p) { p.fail("file.create"); },
         {},
         -4,
         -1},
        {"output never starts, finishes when asked",
         [](sim::Platform& p) { p.fail("capture.output_start"); },
         {},
         -4,
         -1},
        {"output starts after 2.9 s",
         [](sim::Platform& p) { p.delay("capture.output_start", Millis(2900)); },
         {},
         0,
         0},
        {"output finishes 4.9 s after the stop",
         [](sim::Platform& p) { p.delay("capture.output_finish", Millis(4900)); },
         {},
         0,
         0},
        {"a write fails while recording: not cleanly",
         {},
         [](Rig& r) {
             // Set after the start has succeeded; the 10 ms that follow deliver the next buffer,
             // whose write then fails. The failure surfaces as -2 from the stop.
             r.platform.fail("file.write");
             r.clock.advance(10ms);
         },
         0,
         -2},
        {"the file cannot be closed: not cleanly",
         [](sim::Platform& p) { p.fail("file.close"); },
         {},
         0,
         -2},
        {"the device goes away: finished successfully",
         {},
         [](Rig& r) { r.platform.set_input_devices({}, std::nullopt); },
         0,
         0},
    };
    for (const auto& c : cases) {
        Rig r;
        if (c.before) c.before(r.platform);
        // The null test comes first because the null-path row must reach the recorder as null and
        // must not be dereferenced here.
        const char* path = c.path && !*c.path ? r.path.c_str() : c.path;
        EXPECT_EQ(r.start(path, c.uid), c.start) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        if (c.start == 0) {
            EXPECT_EQ(r.name, "Built-in Microphone") << c.name;
            // Rig::start clears the name and error it holds, so both are checked before this
            // second call. The refusal must also leave the first recording running, since the stop
            // below still expects that recording's own status.
            EXPECT_EQ(r.start(), -1) << c.name << ": a second start while one runs";
            if (c.while_recording) c.while_recording(r);
        }
        EXPECT_EQ(r.stop(), c.stop) << c.name;
        EXPECT_EQ(r.stop(), -1) << c.name << ": nothing left to stop";
    }
}

TEST(Recorder, DisconnectReportsTheSessionAndTheFileKeepsWhatWasHeard) {
    Rig r;
    r.platform.play_tones(1000, {-20});
    ASSERT_EQ(r.start(r.path.c_str(), nullptr, true, 41), 0);
    // The first buffer arrives at time zero, so 50 ms gives the buffers at 0, 10, 20, 30, 40 and
    // 50 ms: six.
    r.clock.advance(50ms);
    r.platform.set_input_devices({}, std::nullopt);
    EXPECT_EQ(r.lost(), std::vector<std::uint64_t>{41});
    // Time goes on without a device. Six buffers are at most 2 * 6 * 160 = 1920 bytes of samples,
    // so the upper bound below fails if sound from this stretch reached the file.
    r.clock.advance(50ms);
    EXPECT_EQ(r.stop(), 0);
    const std::string wav = testing::read_file(r.path);
    EXPECT_EQ(testing::u32_at(wav, 40), wav.size() - kWavHeaderBytes) << "real sizes written";
    // Six buffers of 160 samples at 16 kHz, less what the resampler still held.
    EXPECT_GE(wav.size() - kWavHeaderBytes, 2u * 6 * 160 - 64);
    EXPECT_LE(wav.size() - kWavHeaderBytes, 2u * 6 * 160);
    r.platform.set_input_devices({}, std::nullopt);
    EXPECT_EQ(r.lost().size(), 1u) << "a stopped recording no longer observes its device";
}

TEST(Recorder, HandedOffRecordingIsDeletedOnlyByItsLateFinish) {
    struct Case {
        const char* name;
        bool at_start;  // else at the stop
    };
    for (const auto& c : {Case{"output neither started nor finished in time", true},
                          Case{"output did not finish within 5 s of the stop", false}}) {
        Rig r;
        if (c.at_start) r.platform.fail("capture.output_start");
        r.platform.delay("capture.output_finish", Millis(10'000));
        if (c.at_start) {
            EXPECT_EQ(r.start(), -8) << c.name;
            EXPECT_EQ(r.stop(), -1) << c.name << ": nothing was left running";
        } else {
            EXPECT_EQ(r.start(), 0) << c.name;
            EXPECT_EQ(r.stop(), -8) << c.name;
        }
        EXPECT_TRUE(fs::exists(r.path)) << c.name << ": the caller must not delete it";
        // In the stop case the recorder gives up about 5 s into the 10 s finish delay. Another 4 s
        // makes about 9 s, so the output is still unfinished and the file must stay; the 10 s
        // after that pass the finish, which removes it.
        r.clock.advance(Millis(4000));
        EXPECT_TRUE(fs::exists(r.path)) << c.name;
        r.clock.advance(Millis(10'000));
        EXPECT_FALSE(fs::exists(r.path)) << c.name << ": removed by the late finish";
    }
}

TEST(Recorder, UndeterminedMicrophonePromptsAndIsDenied) {
    Rig r;
    r.platform.set_microphone(sim::PermissionState::undetermined);
    EXPECT_EQ(r.start(), -3);
    EXPECT_EQ(r.error, "The application is not authorized to record audio.");
    // Comparing the whole list also proves that the user was asked just once.
    EXPECT_EQ(r.platform.permission_prompts(), std::vector<std::string>{"microphone"});
    EXPECT_EQ(r.platform.microphone(), sim::PermissionState::denied);
}

TEST(Recorder, CallsFromTheCaptureQueueAreRefused) {
    Rig r;
    std::int32_t nested_start = kNotCalled, nested_stop = kNotCalled;
    float nested_level = -1;
    char error[64] = {};
    // The hook runs inside the outer start, when that asks for the default device. The nested
    // start gets buffers of its own because the rig's are in use by the outer call. The outer
    // start and stop must still succeed, so the refused calls may not disturb the recording in
    // progress.
    r.platform.on_call("capture.default_device", 1, [&] {
        char name[16] = {};
        nested_start = r.capture.start(r.path.c_str(), nullptr, 1, true, name, sizeof name, error,
                                       sizeof error);
        nested_stop = r.capture.stop();
        nested_level = r.capture.level();
    });
    EXPECT_EQ(r.start(), 0);
    EXPECT_EQ(nested_start, -3);
    EXPECT_STREQ(error, "called from the capture queue");
    EXPECT_EQ(nested_stop, -1);
    EXPECT_EQ(nested_level, 0);
    EXPECT_EQ(r.stop(), 0);
}

TEST(Recorder, BuffersAreCutWithoutSplittingACharacter) {
    struct Case {
        const char* name;
        std::size_t size;
        std::string written;
    };
    const std::string text = "Mikrof\xc3\xb6n";  // "ö" takes two bytes
    // The text is 6 + 2 + 1 = 9 bytes, and one byte of the buffer goes to the NUL. Size 8 leaves 7
    // bytes, room for just half of the two-byte character, so the cut falls after 6; size 9 leaves
    // 8 and the character fits.
    const Case cases[] = {
        {"fits", 16, text},
        {"cut before the character that would not fit", 8, "Mikrof"},
        {"cut after it", 9, "Mikrof\xc3\xb6"},
        {"only the NUL", 1, ""},
    };
    for (const auto& c : cases) {
        // Filled with a visible character so that a missing NUL shows up as trailing x's.
        std::string buffer(c.size, 'x');
        write_text(text, buffer.data(), buffer.size());
        EXPECT_EQ(std::string(buffer.c_str()), c.written) << c.name;
    }
}

TEST(Recorder, MeterNormalisation) {
    const float inf = std::numeric_limits<float>::infinity();
    // The scale is linear from -60 dB to 0 dB and clamped at both ends: -15 gives 45 / 60 = 0.75.
    // Values that are not finite give 0, even positive infinity, which clamping alone would turn
    // into 1.
    const std::pair<float, float> cases[] = {
        {-60, 0},     {-90, 0},  {-30, 0.5f},
        {-15, 0.75f}, {0, 1},    {3, 1},
        {inf, 0},     {-inf, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& [db, level] : cases) EXPECT_EQ(qn_normalize_meter_db(db), level) << db;
}

TEST(Recorder, LevelIsTheLoudestChannelOfTheLatestBuffer) {
    struct Case {
        const char* name;
        std::vector<double> channels_db;
        float level;
    };
    const Case cases[] = {
        {"-30 dB", {-30}, 0.5f},
        {"+3 dB", {3}, 1},
        {"NaN", {std::numeric_limits<double>::quiet_NaN()}, 0},
        {"two channels: the louder one", {-45, -15}, 0.75f},
        {"silence", {}, 0},
    };
    for (const auto& c : cases) {
        Rig r;
        EXPECT_EQ(r.capture.level(), 0) << c.name << ": no recording";
        r.platform.play_tones(1000, c.channels_db);
        ASSERT_EQ(r.start(), 0) << c.name;
        r.clock.advance(10ms);
        EXPECT_NEAR(r.capture.level(), c.level, 1e-4) << c.name;
        // -60 dB maps to 0, so a meter that held its peak or averaged over buffers would fail the
        // next check.
        r.platform.play_tones(1000, {-60});
        r.clock.advance(10ms);
        EXPECT_NEAR(r.capture.level(), 0, 1e-4) << c.name << ": the latest buffer counts";
        EXPECT_EQ(r.stop(), 0) << c.name;
        EXPECT_EQ(r.capture.level(), 0) << c.name << ": stopped";
    }
}

// The cue as its formula gives it, computed here apart from the recorder.
std::int16_t cue_sample(double f, int i) {
    const double t = i / 44100.0;
    // The amplitude decays from 0.045 of full scale at the start to 0.045 / 45 = 0.001 at 0.08 s,
    // which is 3528 samples at 44100 Hz.
    const double x = std::sin(2 * M_PI * f * t) * 0.045 * std::pow(1.0 / 45.0, t / 0.08) * 32767;
    return static_cast<std::int16_t>(std::nearbyint(x));
}

TEST(Cue, WaveIsTheFormulaByteForByte) {
    struct Case {
        double frequency;
        const char* sha256;
    };
    const Case cases[] = {
        {620, "d7383ca4dc125a4ec59d8e238b79439ea9b93f1cb69b50fcea1ff3b728eeec42"},
        {440, "67b556f80c114fd8a202369aa16ebce4736e3e22ffddbd66ed1ba538165d6435"},
    };
    for (const auto& c : cases) {
        std::string wave(QN_CUE_WAVE_BYTES, '\0');
        ASSERT_EQ(
            qn_cue_wave(c.frequency, reinterpret_cast<std::uint8_t*>(wave.data()), wave.size()), 0);
        EXPECT_EQ(wave.substr(0, 4), "RIFF");
        // 3528 samples of two bytes are 7056 bytes of data, and the RIFF size adds the 36 header
        // bytes that follow it: 7092.
        EXPECT_EQ(testing::u32_at(wave, 4), 7092u);
        EXPECT_EQ(wave.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(testing::u32_at(wave, 16), 16u);
        // Two 16-bit fields are read as one little-endian word: the format in the low half, the
        // channel count in the high half.
        EXPECT_EQ(testing::u32_at(wave, 20), 1u | (1u << 16)) << "PCM, one channel";
        EXPECT_EQ(testing::u32_at(wave, 24), 44100u);
        EXPECT_EQ(testing::u32_at(wave, 28), 88200u);
        EXPECT_EQ(testing::u32_at(wave, 32), 2u | (16u << 16)) << "alignment 2, 16 bits";
        EXPECT_EQ(wave.substr(36, 4), "data");
        EXPECT_EQ(testing::u32_at(wave, 40), 7056u);
        for (int i : {0, 1, 17, 100, 1000, 3527}) {
            EXPECT_EQ(testing::s16_at(wave, 44 + 2 * i), cue_sample(c.frequency, i))
                << c.frequency << " Hz, sample " << i;
        }
        EXPECT_EQ(hex_encode(sha256(wave)), c.sha256) << c.frequency << " Hz";
    }
    std::uint8_t small[QN_CUE_WAVE_BYTES - 1];
    EXPECT_EQ(qn_cue_wave(620, small, sizeof small), -1);
}

TEST(Cue, PlaysOnTheEventLoopAndASecondCueRestarts) {
    VirtualClock clock;
    sim::Platform platform(clock, clock);
    shell::headless::HeadlessApp app{shell::Hooks{}};
    (void)app.start(shell::WindowConfig{});
    platform.bind_main(&app);
    NativeCapture capture({[&] { return platform.dictation_drivers(); }, [](std::uint64_t) {}});
    capture.play_cue(0);
    // Waits for the event loop to get through the cue work queued before it; otherwise the clock
    // could move on before the first cue has played.
    app.run_on_main_sync([] {});
    clock.advance(30ms);
    capture.play_cue(0);
    capture.play_cue(1);
    app.run_on_main_sync([] {});
    // A cue stops its own sound before playing it, even the first time. Cue 1 does not stop cue 0,
    // so the two may overlap.
    const std::vector<sim::CueEvent> expected = {
        {"stop", 0, 0, true},  {"play", 0, 0, true},  {"stop", 0, 30, true},
        {"play", 0, 30, true}, {"stop", 1, 30, true}, {"play", 1, 30, true},
    };
    EXPECT_EQ(platform.cue_events(), expected);
    EXPECT_EQ(platform.cue_sounds(), (std::vector<std::string>{cue_wave(620), cue_wave(440)}));
    // The platform is declared before the app and so outlives it; this drops its pointer before
    // the app is destroyed.
    platform.bind_main(nullptr);
}

}  // namespace
}  // namespace quendle::qn
