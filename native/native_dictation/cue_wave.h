#pragma once
// The two interaction cues: short sine blips with a falling envelope.

#include <string>

namespace quendle::qn {

inline constexpr double kStartCueHz = 620;
inline constexpr double kStopCueHz = 440;
inline constexpr std::size_t kCueWaveBytes = 7100;

// The cue at `frequency` Hz as a 7100-byte WAV: 80 ms of 16-bit mono PCM at
// 44.1 kHz whose envelope falls from 4.5 % of full scale to 0.1 %.
std::string cue_wave(double frequency);

}  // namespace quendle::qn
