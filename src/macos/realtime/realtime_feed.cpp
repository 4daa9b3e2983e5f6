/*
 * Reads a recording while it grows, cuts it into packets, and turns recognised pieces into
 * readable text. On the audio side growing_audio_bytes finds the samples through
 * wav_pcm_data_offset and moves the caller's offset forward, and take_audio_packets drains the
 * caller's pending buffer. On the text side spoken_realtime_text builds one message's text with
 * the spacing rules of join_realtime_transcript, and render_stream_output_script converts Chinese
 * text to the wanted script. Nothing is remembered here between calls: progress lives in the
 * arguments changed in place.
 */
#include "macos/realtime/realtime_feed.h"

#include <fcntl.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>

#include "common/unicode.h"
#include "common/unique_fd.h"
#include "quendle/native/qn_native_dictation.h"

namespace quendle::macos {
namespace {

// The header scan sees only this much of the file's front, so the id and size of the data chunk
// must lie within it to be found.
constexpr std::size_t kHeaderReadBytes = 4096;

// Copies errno at once, before a later call such as closing the descriptor can overwrite it.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// One read(2) of at most `limit` bytes at the current position.
Result<std::string, std::error_code> read_once(int fd, std::size_t limit) {
    std::string bytes(limit, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, bytes.data(), limit);
        if (n >= 0) {
            // A count of zero means end of file and leaves an empty string, which is what
            // read_to_end stops on.
            bytes.resize(static_cast<std::size_t>(n));
            return bytes;
        }
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (errno != EINTR) return make_err(last_error());
    }
}

Result<std::string, std::error_code> read_to_end(int fd) {
    std::string bytes;
    for (;;) {
        auto chunk = read_once(fd, 64 * 1024);
        // The bytes gathered so far are dropped with the error. The caller has not moved its
        // offset yet, so the next pass can read them again.
        if (!chunk) return chunk;
        if (chunk.value().empty()) return bytes;
        bytes += chunk.value();
    }
}

// Needs four bytes from `at` on, since the index is not checked. The bytes 10 00 00 00 (hex) give
// 16.
std::uint32_t read_u32_le(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// Kana and the CJK ideographs (with extension A): text that is written
// without spaces between words.
bool is_cjk(UChar32 c) {
    return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF);
}

// Unlike is_cjk this leaves out kana and takes in the compatibility and supplementary ideographs:
// it decides about script conversion, not about spacing.
bool is_han(UChar32 c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x323AF);
}

bool is_ascii_punctuation(UChar32 c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// The text must not be empty, because U8_NEXT reads a byte before it looks at the length.
// Malformed UTF-8 gives a negative value, which lies in none of the ranges above.
UChar32 first_char(std::string_view text) {
    UChar32 c = U_SENTINEL;
    std::int32_t i = 0;
    U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
    return c;
}

// Steps back over the trailing bytes of the last character. Here too the text must not be empty;
// the join tests that first.
UChar32 last_char(std::string_view text) {
    UChar32 c = U_SENTINEL;
    auto i = static_cast<std::int32_t>(text.size());
    U8_PREV(text.data(), 0, i, c);
    return c;
}

bool contains_han(std::string_view text) {
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (is_han(c)) return true;
    }
    return false;
}

// A missing value and one that is not a string both read as empty, so callers can compare without
// handling exceptions.
std::string json_string_at(const Json& value, const char* pointer) {
    const Json::json_pointer at(pointer);
    if (!value.contains(at)) return {};
    const Json& found = value.at(at);
    return found.is_string() ? found.get<std::string>() : std::string();
}

}  // namespace

Result<std::string, std::error_code> growing_audio_bytes(const std::string& path,
                                                         std::uint64_t& offset, bool raw_audio) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return make_err(last_error());
    // Zero stands for "header not passed yet". A found data offset is at least 20, so the header
    // is read no more after that.
    if (raw_audio && offset == 0) {
        auto header = read_once(fd.get(), kHeaderReadBytes);
        if (!header) return header;
        // Until the recorder has written the whole header there is nothing to
        // send; the next pass looks again.
        const auto data_offset = wav_pcm_data_offset(header.value());
        if (!data_offset) return std::string();
        offset = *data_offset;
    }
    // Needed on every pass: the file is freshly opened each time, and the header read has moved
    // the position.
    if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return make_err(last_error());
    auto bytes = read_to_end(fd.get());
    if (!bytes) return bytes;
    // Half a sample would shift every later sample by a byte; it is read
    // again, whole, next time.
    if (raw_audio && bytes.value().size() % 2 != 0) bytes.value().pop_back();
    // Counted after the odd byte is removed: of 4097 bytes read, 4096 are answered and the last
    // one is read again.
    offset += bytes.value().size();
    return bytes;
}

std::optional<std::uint64_t> wav_pcm_data_offset(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
        return std::nullopt;
    std::uint64_t position = 12;
    while (position + 8 <= bytes.size()) {
        const auto at = static_cast<std::size_t>(position);
        const std::uint32_t size = read_u32_le(bytes, at + 4);
        if (bytes.substr(at, 4) == "data") return position + 8;
        // An odd-sized chunk is followed by one pad byte. With a 16-byte "fmt " chunk at 12 the
        // next chunk is at 12 + 8 + 16 = 36; if that is "data", the samples start at 44. The
        // 64-bit sum keeps a huge size from wrapping round.
        position += 8 + static_cast<std::uint64_t>(size) + (size % 2);
    }
    return std::nullopt;
}

std::vector<std::string> take_audio_packets(std::string& pending, std::size_t packet_size,
                                            bool final) {
    // With 2500 bytes pending and packets of 1000, two packets leave and 500 bytes stay; with
    // `final` those 500 become a third, short packet.
    const std::size_t usable =
        final ? pending.size() : pending.size() - pending.size() % packet_size;
    std::vector<std::string> packets;
    for (std::size_t at = 0; at < usable; at += packet_size)
        packets.emplace_back(pending, at, std::min(packet_size, usable - at));
    pending.erase(0, usable);
    return packets;
}

void join_realtime_transcript(std::string& target, std::string_view piece) {
    const std::string trimmed = trim_unicode_whitespace(piece);
    if (trimmed.empty()) return;
    const UChar32 first = first_char(trimmed);
    // "Hello" and "world" become "Hello world", while "Hello" and "," become "Hello,".
    if (!target.empty() && !is_cjk(last_char(target)) && !is_cjk(first) &&
        !is_ascii_punctuation(first)) {
        target += ' ';
    }
    target += trimmed;
}

std::optional<std::string> spoken_realtime_text(const Json& message) {
    const auto results = message.find("results");
    if (!message.is_object() || results == message.end() || !results->is_array())
        return std::nullopt;
    std::string text;
    // Carries an item's wish to touch its successor over to the next item, even across results.
    bool attach_next = false;
    auto add = [&](const Json& item) {
        const Json::json_pointer content_at("/alternatives/0/content");
        if (!item.contains(content_at) || !item.at(content_at).is_string()) return;
        const std::string& content = item.at(content_at).get_ref<const std::string&>();
        const std::string attaches = json_string_at(item, "/attaches_to");
        if (attach_next || attaches == "previous" || attaches == "both") {
            text += content;
        } else {
            join_realtime_transcript(text, content);
        }
        attach_next = attaches == "next" || attaches == "both";
    };
    for (const Json& result : *results) {
        const auto spoken = result.is_object() ? result.find("spoken_form") : result.end();
        // An entity with spoken items contributes those instead of its own content; without them
        // it is added like a plain result.
        if (json_string_at(result, "/type") == "entity" && spoken != result.end() &&
            spoken->is_array() && !spoken->empty()) {
            for (const Json& item : *spoken) add(item);
        } else {
            add(result);
        }
    }
    if (text.empty()) return std::nullopt;
    return text;
}

Result<std::string, std::string> render_stream_output_script(
    std::string_view text, const std::optional<std::string>& output_script) {
    if (!output_script) return std::string(text);
    int target = 0;
    if (*output_script == "cmn-Hans") {
        target = 0;
    } else if (*output_script == "cmn-Hant") {
        target = 1;
    } else {
        return make_err(std::string("Invalid Chinese output script"));
    }
    // Text without Han characters reads the same in both scripts.
    if (!contains_han(text)) return std::string(text);
    // The converter takes a C string and would stop at an embedded NUL, losing the rest.
    if (text.find('\0') != std::string_view::npos)
        return make_err(std::string("Invalid output text"));
    const std::string terminated(text);
    char* converted = qn_convert_chinese_script(terminated.c_str(), target);
    if (!converted) return make_err(std::string("Chinese output conversion failed"));
    // Copied before the converter's buffer is given back.
    std::string result(converted);
    qn_free_string(converted);
    if (!is_valid_utf8(result)) return make_err(std::string("Invalid converted text"));
    return result;
}

}  // namespace quendle::macos
