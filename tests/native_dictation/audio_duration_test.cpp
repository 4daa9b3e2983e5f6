#include "macos/finishing/audio_duration.h"

#include <gtest/gtest.h>

#include <fstream>

#include "quendle/native/qn_native_dictation.h"
#include "recorder_rig.h"

namespace quendle::qn {
namespace {

using testing::Rig;
using namespace std::chrono_literals;

// A recording of `played` from a 1 kHz tone, in the given format.
std::string record(Rig& r, const std::string& name, bool wav, std::chrono::milliseconds played) {
    const std::string path = r.dir / name;
    r.platform.play_tones(1000, {-20});
    EXPECT_EQ(r.start(path.c_str(), nullptr, wav), 0) << name;
    r.clock.advance(played - 10ms);  // the first buffer arrives at once
    EXPECT_EQ(r.stop(), 0) << name;
    return path;
}

TEST(AudioDuration, RecordingsReadBackAtTheirPlayedLength) {
    struct Case {
        const char* name;
        bool wav;
        std::chrono::milliseconds played;
        std::int64_t low, high;
    };
    // AAC is written in frames of 1,024 samples; the edit list removes the
    // encoder's priming, so the M4A comes out at most one frame long.
    for (const Case& c :
         {Case{"wav 1.5 s", true, 1500ms, 1500, 1500}, Case{"wav 300 ms", true, 300ms, 300, 300},
          Case{"m4a 1.5 s", false, 1500ms, 1500, 1524},
          Case{"m4a 300 ms", false, 300ms, 300, 324}}) {
        Rig r;
        const std::string path = record(r, c.wav ? "a.wav" : "a.m4a", c.wav, c.played);
        const std::int64_t ms = qn_audio_file_duration_ms(path.c_str());
        EXPECT_GE(ms, c.low) << c.name;
        EXPECT_LE(ms, c.high) << c.name;
        EXPECT_EQ(macos::audio_duration_ms(path), static_cast<std::uint64_t>(ms)) << c.name;
    }
}

TEST(AudioDuration, EveryFailureIsMinusOneAndNone) {
    quendle::testing::TempDir dir;
    std::ofstream(dir / "junk.m4a") << "not audio at all";
    std::ofstream(dir / "empty.m4a");
    for (const std::string& path :
         {dir / "missing.m4a", dir / "junk.m4a", dir / "empty.m4a", dir.path().string()}) {
        EXPECT_EQ(qn_audio_file_duration_ms(path.c_str()), -1) << path;
        EXPECT_EQ(macos::audio_duration_ms(path), std::nullopt) << path;
    }
    EXPECT_EQ(qn_audio_file_duration_ms(nullptr), -1);
    EXPECT_EQ(macos::audio_duration_ms(std::string(dir / "a") + '\0' + "b"), std::nullopt);
    EXPECT_EQ(macos::audio_duration_ms(dir / "\xff.m4a"), std::nullopt);
}

}  // namespace
}  // namespace quendle::qn
