#pragma once
// What both realtime clients share: reading the recording while the recorder
// still writes it, cutting it into the vendor's packets, and assembling one
// readable text from many recognised pieces.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quendle::macos {

// The bytes appended to the recording since `offset`, which grows by what is
// answered. With `raw_audio` the WAV header is skipped (the offset jumps to
// the samples once the header is complete) and only whole 16-bit samples are
// answered. Errors are the system's I/O error, unchanged.
Result<std::string, std::error_code> growing_audio_bytes(const std::string& path,
                                                         std::uint64_t& offset, bool raw_audio);

// Where the samples of a WAV file start, from its first bytes; none while the
// header is incomplete or not RIFF/WAVE.
std::optional<std::uint64_t> wav_pcm_data_offset(std::string_view bytes);

// Cuts whole packets of `packet_size` (at least 1) bytes from the front of
// `pending`; with `final` the rest goes too, the last packet possibly short.
std::vector<std::string> take_audio_packets(std::string& pending, std::size_t packet_size,
                                            bool final);

// Appends the trimmed piece, with a space between Latin words but none next
// to CJK text or before ASCII punctuation.
void join_realtime_transcript(std::string& target, std::string_view piece);

// The spoken-form text of one Speechmatics AddTranscript message.
std::optional<std::string> spoken_realtime_text(const Json& message);

// The text in the output script ("cmn-Hans" or "cmn-Hant"); unchanged without one.
Result<std::string, std::string> render_stream_output_script(
    std::string_view text, const std::optional<std::string>& output_script);

}  // namespace quendle::macos
