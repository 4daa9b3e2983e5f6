/*
 * Follows audio from a growing WAV file to packets, and transcript pieces from the vendor's
 * results to the text shown. Reading keeps its place in an offset owned by the caller, and cutting
 * keeps its remainder in the caller's buffer, so the tests call both repeatedly with the same
 * variable. On the text side, pieces are extracted, joined with suitable spacing and converted
 * between Chinese scripts.
 */
#include "macos/realtime/realtime_feed.h"

#include <gtest/gtest.h>

#include <fstream>

#include "quendle/native/qn_native_dictation.h"
#include "support/temp_dir.h"

namespace quendle::macos {
namespace {

// Shifts out the low byte first, so the result does not depend on the host's byte order: 1000
// gives E8 03 00 00.
std::string u32le(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// The size field counts the data without the padding byte that RIFF requires after an odd length.
// "abc" therefore takes 4 + 4 + 3 + 1 = 12 bytes, which moves the data offset from 44 to 56.
std::string chunk(const std::string& id, const std::string& data) {
    return id + u32le(static_cast<std::uint32_t>(data.size())) + data +
           (data.size() % 2 ? std::string(1, '\0') : std::string());
}

// RIFF/WAVE, a 16-byte format chunk, the chunks given, then the "data" chunk
// header (its size field is never read).
std::string wav_header(const std::string& chunks_before_data = "") {
    // 12 bytes of RIFF head, 24 of format chunk and 8 of data header make the usual 44.
    return "RIFF" + u32le(0) + "WAVE" + chunk("fmt ", std::string(16, '\x01')) +
           chunks_before_data + "data" + u32le(0);
}

// Append mode creates a missing file, and the temporary stream closes at the end of the statement,
// so the bytes are there for the next read.
void append(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST(WavDataOffset, HeaderWalk) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::uint64_t> offset;
    };
    // A filler chunk whose data header ends at `end`.
    auto padded_to = [](std::size_t end) {
        // Takes off the RIFF head, the filler's header and the data header: 4096 - 28 = 4068. The
        // end must be even, or the padding byte would push the header one further. There is no
        // format chunk, so the walk must manage without one.
        const std::size_t filler = end - 12 - 8 - 8;
        return "RIFF" + u32le(0) + "WAVE" + chunk("JUNK", std::string(filler, '\0')) + "data" +
               u32le(0);
    };
    // The 11-byte row gives its length explicitly because the text contains NULs. Cutting at 40
    // leaves the "data" id but not its size field, which is not yet a complete header.
    const Case cases[] = {
        {"11 bytes", std::string("RIFF\0\0\0\0WAV", 11), std::nullopt},
        {"not RIFF", "RIFX" + wav_header().substr(4), std::nullopt},
        {"not WAVE", wav_header().replace(8, 4, "AVI "), std::nullopt},
        {"canonical header", wav_header(), 44},
        {"odd chunk padded", wav_header(chunk("LIST", "abc")), 56},
        {"data header cut short", wav_header().substr(0, 40), std::nullopt},
        {"data header ending at 4096", padded_to(4096), 4096},
    };
    for (const auto& c : cases) EXPECT_EQ(wav_pcm_data_offset(c.bytes), c.offset) << c.name;
}

TEST(GrowingAudio, ReadsWhatWasAppended) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::string header;
        bool raw;
        std::size_t appended;
        std::size_t answered;
        std::uint64_t offset_after;
    };
    // The same 28 bytes of overhead as above, so the filler brings the end of the data header to
    // exactly the byte asked for.
    auto header_ending_at = [](std::size_t end) {
        return "RIFF" + u32le(0) + "WAVE" + chunk("JUNK", std::string(end - 28, '\0')) + "data" +
               u32le(0);
    };
    // Raw mode skips the header and holds back half a sample: of 1001 bytes it answers 1000. File
    // mode sends header and odd byte alike, 1045 in all. When no header is found the read still
    // succeeds, with no bytes and the offset left at 0, so the caller can try again.
    const Case cases[] = {
        {"raw answers whole samples", wav_header(), true, 1001, 1000, 44 + 1000},
        {"a file streams whole with its header", wav_header(), false, 1001, 44 + 1001, 44 + 1001},
        {"header ending at byte 4096 is found", header_ending_at(4096), true, 10, 10, 4096 + 10},
        {"header ending past byte 4096 never is", header_ending_at(4098), true, 10, 0, 0},
        {"an incomplete header sends nothing yet", wav_header().substr(0, 30), true, 0, 0, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh name for each row, since append() would otherwise add to the previous row's
        // file.
        const std::string path = dir / ("r" + std::to_string(n++) + ".wav");
        append(path, c.header + std::string(c.appended, '\x02'));
        std::uint64_t offset = 0;
        auto bytes = growing_audio_bytes(path, offset, c.raw);
        ASSERT_TRUE(bytes.ok()) << c.name;
        EXPECT_EQ(bytes.value().size(), c.answered) << c.name;
        EXPECT_EQ(offset, c.offset_after) << c.name;
    }
}

TEST(GrowingAudio, TheOddByteComesNextTime) {
    testing::TempDir dir;
    const std::string path = dir / "a.wav";
    append(path, wav_header() + "abc");
    std::uint64_t offset = 0;
    // Leaves the offset at 46, before the "c", so the next read pairs it with the "d" and ends at
    // 48.
    EXPECT_EQ(growing_audio_bytes(path, offset, true).value(), "ab");
    append(path, "d");
    EXPECT_EQ(growing_audio_bytes(path, offset, true).value(), "cd");
    EXPECT_EQ(growing_audio_bytes(path, offset, true).value(), "");
    EXPECT_EQ(offset, 48u);
}

TEST(GrowingAudio, AMissingFileIsTheSystemError) {
    testing::TempDir dir;
    std::uint64_t offset = 0;
    auto bytes = growing_audio_bytes(dir / "none.wav", offset, true);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), std::errc::no_such_file_or_directory);
    // A failed read must not move the offset, or a later attempt would skip audio.
    EXPECT_EQ(offset, 0u);
}

TEST(AudioPackets, CutFromThePendingFront) {
    std::string pending(3000, 'a');
    // Marks the first byte after two full packets (2 × 1280 = 2560), so it must be at the front of
    // the 440 left over.
    pending[2560] = 'z';
    auto packets = take_audio_packets(pending, 1280, false);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].size(), 1280u);
    EXPECT_EQ(packets[1].size(), 1280u);
    EXPECT_EQ(pending.size(), 440u);
    EXPECT_EQ(pending[0], 'z');
    // The last argument flushes: the short remainder goes out as a packet of its own.
    packets = take_audio_packets(pending, 1280, true);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].size(), 440u);
    // Flushing an empty buffer gives no packet at all, not an empty one.
    EXPECT_TRUE(take_audio_packets(pending, 1280, true).empty());
    std::string small(100, 'a');
    EXPECT_TRUE(take_audio_packets(small, 1280, false).empty());
    EXPECT_EQ(small.size(), 100u);
}

TEST(TranscriptJoin, Spacing) {
    struct Case {
        const char* name;
        const char* target;
        const char* piece;
        const char* joined;
    };
    // A space goes in unless the piece is punctuation or there is a CJK character on either side
    // of the joint. The ideographic full stop counts as neither and gets a space. The piece is
    // trimmed but the target is not, hence the double space in the last row.
    const Case cases[] = {
        {"two words", "Hello", "world", "Hello world"},
        {"punctuation attaches", "Hello", ",", "Hello,"},
        {"two Chinese words", "你好", "世界", "你好世界"},
        {"latin after Chinese", "你好", "world", "你好world"},
        {"Chinese after latin", "Hello", "世界", "Hello世界"},
        {"kana is CJK too", "Hello", "カタカナ", "Helloカタカナ"},
        {"ideographic full stop is neither", "Hello", "\u3002", "Hello \u3002"},
        {"a piece is trimmed", "Hello", "  world \n", "Hello world"},
        {"first piece", "", "Hello", "Hello"},
        {"an empty piece changes nothing", "Hello", " \t", "Hello"},
        {"trailing space stays", "Hello ", "world", "Hello  world"},
    };
    for (const auto& c : cases) {
        std::string target = c.target;
        join_realtime_transcript(target, c.piece);
        EXPECT_EQ(target, c.joined) << c.name;
    }
}

Json word(const char* content, const char* attaches = nullptr) {
    Json w = {{"type", "word"}, {"alternatives", {{{"content", content}}}}};
    // Without an attachment the key is left out entirely rather than set to null.
    if (attaches) w["attaches_to"] = attaches;
    return w;
}

TEST(SpokenText, FromResults) {
    struct Case {
        const char* name;
        Json results;
        std::optional<std::string> text;
    };
    // The written form "21" differs from the spoken words, so the result shows which of the two
    // was used.
    const Json entity = {{"type", "entity"},
                         {"alternatives", {{{"content", "21"}}}},
                         {"spoken_form", {word("twenty"), word("one")}}};
    const Json empty_entity = {{"type", "entity"},
                               {"alternatives", {{{"content", "21"}}}},
                               {"spoken_form", Json::array()}};
    const Case cases[] = {
        {"entity in spoken form", {word("it's"), entity}, "it's twenty one"},
        {"punctuation attaches to the previous", {word("done"), word(".", "previous")}, "done."},
        {"next attaches the following", {word("(", "next"), word("aside")}, "(aside"},
        {"an entity without spoken form is used whole", {word("at"), empty_entity}, "at 21"},
        {"an item without content is skipped", {word("a"), {{"type", "word"}}, word("b")}, "a b"},
        {"no results", Json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spoken_realtime_text(Json{{"message", "AddTranscript"}, {"results", c.results}}),
                  c.text)
            << c.name;
    }
    // A missing list of results gives the same answer as an empty one.
    EXPECT_EQ(spoken_realtime_text(Json{{"message", "AddTranscript"}}), std::nullopt);
}

TEST(OutputScript, Rendering) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> script;
        bool ok;
        // The rendered text when ok is true, otherwise the error message.
        std::string result;
    };
    // The script is checked even when there is nothing to convert: "hello" passes with a known
    // script and fails with an unknown one. The NUL row needs its length, 3 + 1 + 3 bytes, because
    // a plain literal would end at the NUL.
    const Case cases[] = {
        {"no script", "汉语", std::nullopt, true, "汉语"},
        {"to traditional", "汉语和学习", "cmn-Hant", true, "漢語和學習"},
        {"to simplified", "漢語和學習", "cmn-Hans", true, "汉语和学习"},
        {"no Han characters", "hello", "cmn-Hant", true, "hello"},
        {"an unknown script fails without Han", "hello", "yue-Hant", false,
         "Invalid Chinese output script"},
        {"an embedded NUL", std::string("汉\0语", 7), "cmn-Hant", false, "Invalid output text"},
    };
    for (const auto& c : cases) {
        auto rendered = render_stream_output_script(c.text, c.script);
        ASSERT_EQ(rendered.ok(), c.ok) << c.name;
        EXPECT_EQ(c.ok ? rendered.value() : rendered.error(), c.result) << c.name;
    }
}

TEST(ChineseScript, NativeConversion) {
    EXPECT_EQ(qn_convert_chinese_script(nullptr, 1), nullptr);
    // These bytes are not valid UTF-8, and the answer is null rather than a partial conversion.
    EXPECT_EQ(qn_convert_chinese_script("\xff\xfe", 1), nullptr);
    // A second argument of 7 still selects the traditional form.
    char* converted = qn_convert_chinese_script("体", 7);
    ASSERT_NE(converted, nullptr);
    EXPECT_STREQ(converted, "體");
    // The returned string belongs to the caller and is released through the library's own
    // function.
    qn_free_string(converted);
}

}  // namespace
}  // namespace quendle::macos
