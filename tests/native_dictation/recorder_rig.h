#pragma once
// A fresh recorder over a fresh simulated microphone on manual virtual time,
// recording into a private temporary folder, and small readers of what it
// wrote.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "native_dictation/audio_file_writer.h"
#include "native_dictation/native_capture.h"
#include "sim/platform.h"
#include "support/temp_dir.h"

namespace quendle::qn::testing {

using namespace std::chrono_literals;

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

inline std::int16_t s16_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                     (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// The samples of a canonical WAV file.
inline std::vector<std::int16_t> wav_samples(const std::string& bytes) {
    std::vector<std::int16_t> out;
    for (std::size_t at = kWavHeaderBytes; at + 1 < bytes.size(); at += 2)
        out.push_back(s16_at(bytes, at));
    return out;
}

// A canonical WAV file of 16-bit mono samples.
inline void write_wav(const std::string& path, std::uint32_t rate,
                      const std::vector<std::int16_t>& samples) {
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    std::string bytes = canonical_wav_header(rate, 36 + data, data);
    for (std::int16_t s : samples) {
        bytes += static_cast<char>(static_cast<std::uint16_t>(s) & 0xFF);
        bytes += static_cast<char>(static_cast<std::uint16_t>(s) >> 8);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

class Rig {
  public:
    // Runs `call` on a thread of its own and, once the recorder waits (a
    // wait's time limit is scheduled, or a simulated call sleeps), moves
    // virtual time on in 100 ms steps until it returns. A call that does not
    // wait sees no time pass, so tests count buffers exactly.
    template <class Call>
    auto driven(Call call) {
        const auto waits = [this] {
            const auto names = clock.scheduled_names();
            return std::count(names.begin(), names.end(), "latch-limit");
        };
        const auto before = waits();
        auto result = std::async(std::launch::async, call);
        while (result.wait_for(1ms) != std::future_status::ready) {
            if (waits() > before || clock.sleeping() > 0) clock.advance(100ms);
        }
        return result.get();
    }

    std::int32_t start(const char* path, const char* uid = nullptr, bool wav = true,
                       std::uint64_t session = 7) {
        name.assign(256, '\0');
        error.assign(512, '\0');
        const std::int32_t status = driven([&] {
            return capture.start(path, uid, session, wav, name.data(), name.size(), error.data(),
                                 error.size());
        });
        name.resize(name.find('\0'));
        error.resize(error.find('\0'));
        return status;
    }
    std::int32_t start() { return start(path.c_str()); }
    std::int32_t stop() {
        return driven([&] { return capture.stop(); });
    }
    std::vector<std::uint64_t> lost() {
        std::lock_guard lock(lost_mu_);
        return lost_;
    }

    VirtualClock clock{1'700'000'000'000ULL, VirtualClock::Mode::manual};
    sim::Platform platform{clock, clock};
    quendle::testing::TempDir dir;
    std::string path = dir / "session-7.wav";
    std::string name;
    std::string error;

  private:
    std::mutex lost_mu_;
    std::vector<std::uint64_t> lost_;

  public:
    NativeCapture capture{NativeCapture::Seams{[this] { return platform.dictation_drivers(); },
                                               [this](std::uint64_t session) {
                                                   std::lock_guard lock(lost_mu_);
                                                   lost_.push_back(session);
                                               }}};
};

}  // namespace quendle::qn::testing
