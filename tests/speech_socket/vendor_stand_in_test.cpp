// The vendor stand-ins speak their protocols to the socket the realtime
// clients use: scripted replies on the start message, on audio and on the
// end message, each frame logged in order.
#include <gtest/gtest.h>

#include "speech_socket/client.h"
#include "support/realtime_vendors.h"

namespace quendle::speech_socket {
namespace {

using testing::RealtimeFrame;
using testing::RealtimeReply;
using testing::RealtimeScript;
using Connections = std::vector<testing::RealtimeConnection>;
namespace sm = testing::speechmatics;
namespace dg = testing::deepgram;

Result<WebSocket, UpgradeFailure> open(const testing::RealtimeStandIn& vendor,
                                       const UpgradeRequest& request) {
    auto config = TlsConfig::build({}, vendor.ca_pem());
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                  vendor.port());
    auto tcp = connect_tcp({endpoint}, Bounds{});
    // Both results are checked before either value is taken. A failed configuration or TCP connect
    // becomes a default UpgradeFailure, so callers learn that opening failed but not at which
    // step.
    if (!config.ok() || !tcp.ok()) return make_err(UpgradeFailure{});
    return upgrade(std::move(tcp).value(), config.value(), request, Bounds{});
}

// Reads the next `count` text messages; a close or a failure ends the list.
std::vector<std::string> read_texts(WebSocket& socket, std::size_t count) {
    std::vector<std::string> texts;
    while (texts.size() < count) {
        auto read = socket.read();
        if (!read.ok()) {
            // A would-block read means nothing has arrived yet, so it is retried and not counted.
            // Ask for no more messages than the script sends: the list is returned short only once
            // the connection closes or fails.
            if (safe_error(read.error()) == "io_WouldBlock") continue;
            break;
        }
        if (read.value().kind == WsMessage::Kind::close) break;
        texts.push_back(read.value().data);
    }
    return texts;
}

// Names a frame by its "message" field or, failing that, its "type" field, so one helper serves
// both vendors' formats. "message" is tried first and decides when a frame has both. Text that is
// not a JSON object, or has neither field as a string, gives an empty name.
std::string message_of(const std::string& text) {
    auto parsed = parse_json(text);
    if (!parsed.ok() || !parsed.value().is_object()) return {};
    const Json& json = parsed.value();
    for (const char* key : {"message", "type"}) {
        if (json.contains(key) && json[key].is_string()) return json[key].get<std::string>();
    }
    return {};
}

TEST(VendorStandIns, SpeechmaticsConversation) {
    testing::SpeechmaticsStandIn vendor;
    RealtimeScript script = testing::SpeechmaticsStandIn::transcribing("hello world");
    script.audio_added = true;
    // The threshold counts audio bytes. The first frame brings the total to 1280, still below
    // 2000, and the second to 2560, so the partial transcript is due after the second frame.
    script.at_audio = {{2000, RealtimeReply::message(sm::add_partial_transcript("hello"))}};
    vendor.script(script);
    auto opened =
        open(vendor, {"eu2.rt.speechmatics.com", "eu2.rt.speechmatics.com", "/v2?jwt=tok", {}});
    ASSERT_TRUE(opened.ok());
    WebSocket& socket = opened.value();

    ASSERT_TRUE(socket.send_text(R"({"message":"StartRecognition"})").ok());
    // Reading this reply before sending audio takes it off the socket, so the next three messages
    // read are the answers to the audio.
    EXPECT_EQ(read_texts(socket, 1), std::vector<std::string>{sm::recognition_started()});
    ASSERT_TRUE(socket.send_binary(std::string(1280, '\1')).ok());
    ASSERT_TRUE(socket.send_binary(std::string(1280, '\2')).ok());
    std::vector<std::string> kinds;
    for (const auto& text : read_texts(socket, 3)) kinds.push_back(message_of(text));
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"AudioAdded", "AudioAdded", "AddPartialTranscript"}));
    // The sequence number 2 matches the two audio frames sent above.
    ASSERT_TRUE(socket.send_text(R"({"message":"EndOfStream","last_seq_no":2})").ok());
    EXPECT_EQ(read_texts(socket, 2), (std::vector<std::string>{sm::add_transcript("hello world"),
                                                               sm::end_of_transcript()}));

    ASSERT_TRUE(
        vendor.wait_until([](const Connections& log) { return log[0].frames.size() == 4; }));
    const auto frames = vendor.connections()[0].frames;
    const std::vector<RealtimeFrame::Kind> expected = {
        RealtimeFrame::Kind::text, RealtimeFrame::Kind::binary, RealtimeFrame::Kind::binary,
        RealtimeFrame::Kind::text};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].kind, expected[i]) << "frame " << i;
    }
    // The two audio frames are filled with different bytes, so this also shows that the first one
    // sent was logged first.
    EXPECT_EQ(frames[1].data, std::string(1280, '\1'));
}

TEST(VendorStandIns, DeepgramConversation) {
    testing::DeepgramStandIn vendor;
    RealtimeScript script = testing::DeepgramStandIn::transcribing("hello world");
    // This reply is due on opening, so the test reads it before it has sent anything.
    script.on_open = {RealtimeReply::message(dg::metadata())};
    // With a threshold of 1, the first audio frame of 3200 bytes is enough to bring the interim
    // result.
    script.at_audio = {{1, RealtimeReply::message(dg::results("hello", false))}};
    vendor.script(script);
    const std::string target = "/v1/listen?encoding=linear16&sample_rate=16000&channels=1";
    auto opened =
        open(vendor,
             {"api.deepgram.com", "api.deepgram.com", target, {{"Authorization", "Bearer dgt_1"}}});
    ASSERT_TRUE(opened.ok());
    WebSocket& socket = opened.value();

    EXPECT_EQ(read_texts(socket, 1), std::vector<std::string>{dg::metadata()});
    ASSERT_TRUE(socket.send_binary(std::string(3200, '\0')).ok());
    EXPECT_EQ(read_texts(socket, 1), std::vector<std::string>{dg::results("hello", false)});
    ASSERT_TRUE(socket.send_text(R"({"type":"CloseStream"})").ok());
    EXPECT_EQ(read_texts(socket, 2),
              (std::vector<std::string>{dg::results("hello world", true), dg::metadata()}));

    const auto log = vendor.connections();
    ASSERT_EQ(log.size(), 1u);
    // The target must arrive with its query string intact, and the header is found by its
    // lower-case name although it was sent capitalised.
    EXPECT_EQ(log[0].upgrade.target, target);
    EXPECT_EQ(log[0].upgrade.header("authorization"), "Bearer dgt_1");
}

TEST(VendorStandIns, ScriptedEndings) {
    struct Case {
        const char* name;
        RealtimeReply ending;
        std::string first_failure;  // the read's code after the ending
    };
    const Case cases[] = {
        {"an error then a close with a code", RealtimeReply::close(4005), "connection_closed"},
        {"a dropped connection", RealtimeReply::drop(), "io_UnexpectedEof"},
    };
    for (const auto& c : cases) {
        testing::SpeechmaticsStandIn vendor;
        RealtimeScript script;
        // Replies to the start message go out in list order, so the error frame reaches the client
        // before the connection ends.
        script.on_start = {RealtimeReply::message(sm::error("quota_exceeded", "busy")), c.ending};
        vendor.script(script);
        auto opened =
            open(vendor, {"eu2.rt.speechmatics.com", "eu2.rt.speechmatics.com", "/v2", {}});
        ASSERT_TRUE(opened.ok()) << c.name;
        WebSocket& socket = opened.value();
        ASSERT_TRUE(socket.send_text(R"({"message":"StartRecognition"})").ok()) << c.name;
        const auto texts = read_texts(socket, 1);
        ASSERT_EQ(texts.size(), 1u) << c.name;
        EXPECT_EQ(message_of(texts[0]), "Error") << c.name;
        std::optional<std::string> failure;
        // Would-block reads leave failure empty and use up one poll. After 1000 polls without an
        // ending, failure is still empty and the comparison after the loop fails instead of
        // hanging.
        for (int polls = 0; polls < 1000 && !failure; ++polls) {
            auto read = socket.read();
            // A scripted close first arrives as a successful read carrying code 4005, and the read
            // after it must report the closed connection. A dropped connection sends no close
            // frame, so its first failing read already holds the expected code.
            if (read.ok() && read.value().kind == WsMessage::Kind::close) {
                EXPECT_EQ(read.value().close_code, std::optional<std::uint16_t>(4005)) << c.name;
                failure = safe_error(socket.read().error());
            } else if (!read.ok() && safe_error(read.error()) != "io_WouldBlock") {
                failure = safe_error(read.error());
            }
        }
        EXPECT_EQ(failure, c.first_failure) << c.name;
    }
}

}  // namespace
}  // namespace quendle::speech_socket
