/*
 * Builds a cue in memory, header first and then sample by sample, as a sine under an exponential
 * decay.
 */
#include "native_dictation/cue_wave.h"

#include <cmath>
#include <numbers>

#include "native_dictation/audio_file_writer.h"

namespace quendle::qn {
namespace {

constexpr std::uint32_t kCueRate = 44100;
constexpr std::uint32_t kCueSamples = 3528;  // 0.08 s
constexpr double kCueSeconds = 0.08;

}  // namespace

std::string cue_wave(double frequency) {
    // Two bytes a sample: 3528 * 2 = 7056, which leaves 44 of kCueWaveBytes for the header.
    constexpr std::uint32_t data = kCueSamples * 2;
    std::string wave = canonical_wav_header(kCueRate, 36 + data, data);
    wave.reserve(kCueWaveBytes);
    for (std::uint32_t i = 0; i < kCueSamples; ++i) {
        const double t = i / static_cast<double>(kCueRate);
        // The factors multiply in this order; nearbyint rounds ties to even in
        // the default rounding mode.
        const double value = std::sin(2 * std::numbers::pi * frequency * t) * 0.045 *
                             std::pow(1.0 / 45.0, t / kCueSeconds) * 32767;
        // The magnitude stays below 0.045 * 32767, about 1475, so the cast cannot overflow.
        const auto sample = static_cast<std::int16_t>(std::nearbyint(value));
        const auto bits = static_cast<std::uint16_t>(sample);
        // Low byte first, as WAV stores its samples.
        wave += static_cast<char>(bits & 0xFF);
        wave += static_cast<char>(bits >> 8);
    }
    return wave;
}

}  // namespace quendle::qn
