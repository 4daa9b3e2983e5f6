// The development service's realtime vendors say the queued text: word by word
// as partial results while the audio arrives, whole as the final result at
// the end; a stalled connection leaves the text to whoever comes next.
#include "devserver/dev_service.h"

#include <gtest/gtest.h>

#include "speech_socket/client.h"
#include "support/loopback_tls.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace quendle::devserver {
namespace {

using speech_socket::WebSocket;
using speech_socket::WsMessage;
namespace sm = testing::speechmatics;
namespace dg = testing::deepgram;

// Holds the audio of one word, despite its name: each binary message of this size moves the
// partial result on by one word. The length is given explicitly because a C string would end at
// its first zero byte.
const std::string kWords(kAudioBytesPerWord, '\0');

// One authority for the stand-ins of this program, as the service's process has.
std::shared_ptr<testing::TestCertificateAuthority> authority() {
    // The static runs its lambda once, on the first call, so the tests of this process share one
    // authority and it is registered as the issuer a single time.
    static auto ca = [] {
        auto made = std::make_shared<testing::TestCertificateAuthority>();
        testing::issue_every_certificate_from(made);
        return made;
    }();
    return ca;
}

class DevServiceTest : public ::testing::Test {
  protected:
    DevServiceTest() : ca_(authority()), service_((dir_.path() / "ca.pem").string()) {}

    // A connection to `host` through the env the service prints.
    WebSocket open(const std::string& host, const std::string& target) {
        const std::string connect_to = service_.env()["QUENDLE_CONNECT_TO"].get<std::string>();
        const std::string prefix = host + ":443:127.0.0.1:";
        const auto at = connect_to.find(prefix);
        EXPECT_NE(at, std::string::npos) << host;
        const auto port =
            static_cast<std::uint16_t>(std::stoi(connect_to.substr(at + prefix.size())));
        // The test authority's certificate is passed in because no public root vouches for the
        // certificates it issues.
        auto config = speech_socket::TlsConfig::build({}, ca_->ca_pem());
        const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                      port);
        auto tcp = speech_socket::connect_tcp({endpoint}, speech_socket::Bounds{});
        EXPECT_TRUE(config.ok() && tcp.ok());
        // The TCP connection goes to loopback, but the upgrade still names the vendor's host, as a
        // client of the real vendor would.
        auto socket = speech_socket::upgrade(std::move(tcp).value(), config.value(),
                                             {host, host, target, {}}, speech_socket::Bounds{});
        EXPECT_TRUE(socket.ok()) << host;
        return std::move(socket).value();
    }

    // The next `count` text messages, AudioAdded left out.
    static std::vector<std::string> read(WebSocket& socket, std::size_t count) {
        std::vector<std::string> texts;
        while (texts.size() < count) {
            auto got = socket.read();
            if (!got.ok()) {
                // io_WouldBlock only means that nothing has arrived yet, so the loop tries again.
                // Other errors and a close message end it early; the caller then gets fewer texts
                // than it asked for, and its own comparison fails.
                if (speech_socket::safe_error(got.error()) == "io_WouldBlock") continue;
                break;
            }
            if (got.value().kind == WsMessage::Kind::close) break;
            // Speechmatics acknowledges audio with AudioAdded messages. They are dropped before
            // counting, so the tests need not say where they fall among the results.
            if (got.value().data.find("\"AudioAdded\"") == std::string::npos)
                texts.push_back(got.value().data);
        }
        return texts;
    }

    // The order matters: members are built from top to bottom, so the directory and the authority
    // exist before the service is given its path. They are destroyed in reverse, so the service is
    // gone before its directory.
    testing::TempDir dir_;
    std::shared_ptr<testing::TestCertificateAuthority> ca_;
    DevService service_;
};

TEST_F(DevServiceTest, SpeechmaticsSaysTheTextWordByWordAsTheAudioArrives) {
    ASSERT_TRUE(service_.say("one two three"));
    WebSocket socket = open("eu2.rt.speechmatics.com", "/v2?jwt=t");
    ASSERT_TRUE(socket.send_text(R"({"message":"StartRecognition"})").ok());
    EXPECT_EQ(read(socket, 1), std::vector<std::string>{sm::recognition_started()});
    // A partial result repeats all the words so far, not just the new one: the first message gives
    // "one", the second "one two".
    ASSERT_TRUE(socket.send_binary(kWords).ok());
    EXPECT_EQ(read(socket, 1), std::vector<std::string>{sm::add_partial_transcript("one")});
    ASSERT_TRUE(socket.send_binary(kWords).ok());
    EXPECT_EQ(read(socket, 1), std::vector<std::string>{sm::add_partial_transcript("one two")});
    // The recording ends before the third word's audio: the final result is whole.
    ASSERT_TRUE(socket.send_text(R"({"message":"EndOfStream","last_seq_no":2})").ok());
    EXPECT_EQ(read(socket, 2), (std::vector<std::string>{sm::add_transcript("one two three"),
                                                         sm::end_of_transcript()}));
}

TEST_F(DevServiceTest, DeepgramSaysTheTextWordByWordAsTheAudioArrives) {
    ASSERT_TRUE(service_.say("alpha beta"));
    WebSocket socket = open("api.deepgram.com", "/v1/listen?encoding=linear16&sample_rate=16000");
    // No start message is needed here; audio may come first. In the expected results the flag is
    // false for a partial result and true for the final one.
    ASSERT_TRUE(socket.send_binary(kWords).ok());
    EXPECT_EQ(read(socket, 1), std::vector<std::string>{dg::results("alpha", false)});
    ASSERT_TRUE(socket.send_binary(kWords).ok());
    EXPECT_EQ(read(socket, 1), std::vector<std::string>{dg::results("alpha beta", false)});
    ASSERT_TRUE(socket.send_text(R"({"type":"CloseStream"})").ok());
    EXPECT_EQ(read(socket, 2),
              (std::vector<std::string>{dg::results("alpha beta", true), dg::metadata()}));
}

TEST_F(DevServiceTest, WithNothingQueuedTheTranscriptIsEmpty) {
    WebSocket socket = open("global.rt.speechmatics.com", "/v2?jwt=t");
    ASSERT_TRUE(socket.send_text(R"({"message":"StartRecognition"})").ok());
    // Audio without a queued text must not produce a partial result, which would displace one of
    // the three messages read below. The empty final result still arrives, so a client is not left
    // waiting for its end.
    ASSERT_TRUE(socket.send_binary(kWords).ok());
    ASSERT_TRUE(socket.send_text(R"({"message":"EndOfStream","last_seq_no":1})").ok());
    EXPECT_EQ(read(socket, 3),
              (std::vector<std::string>{sm::recognition_started(), sm::add_transcript(""),
                                        sm::end_of_transcript()}));
}

TEST_F(DevServiceTest, AStalledConnectionLeavesTheTextToTheNextOne) {
    // Set before the connection opens, because a stall applies to the next one. The stalled
    // connection still answers StartRecognition, so a client cannot notice the stall from the
    // start of the session.
    service_.stall("speechmatics");
    ASSERT_TRUE(service_.say("kept for later"));
    WebSocket stalled = open("eu2.rt.speechmatics.com", "/v2?jwt=t");
    ASSERT_TRUE(stalled.send_text(R"({"message":"StartRecognition"})").ok());
    EXPECT_EQ(read(stalled, 1), std::vector<std::string>{sm::recognition_started()});

    // Only the next connection stalls.
    WebSocket next = open("eu2.rt.speechmatics.com", "/v2?jwt=t");
    ASSERT_TRUE(next.send_text(R"({"message":"StartRecognition"})").ok());
    // No audio was sent, hence the sequence number 0, and the whole text still comes as the final
    // result.
    ASSERT_TRUE(next.send_text(R"({"message":"EndOfStream","last_seq_no":0})").ok());
    EXPECT_EQ(read(next, 3), (std::vector<std::string>{sm::recognition_started(),
                                                       sm::add_transcript("kept for later"),
                                                       sm::end_of_transcript()}));
}

TEST_F(DevServiceTest, ClearUndoesAStall) {
    service_.stall("deepgram");
    // Has to come before say, because clearing empties the queue of texts as well as lifting the
    // stall.
    service_.clear();
    ASSERT_TRUE(service_.say("not stalled"));
    WebSocket socket = open("api.deepgram.com", "/v1/listen");
    ASSERT_TRUE(socket.send_text(R"({"type":"CloseStream"})").ok());
    EXPECT_EQ(read(socket, 2),
              (std::vector<std::string>{dg::results("not stalled", true), dg::metadata()}));
}

TEST_F(DevServiceTest, SaidTextsAreUsedFirstInFirstOutEachOnce) {
    ASSERT_TRUE(service_.say("a"));
    ASSERT_TRUE(service_.say("b"));
    // Two texts serve three connections: the third finds the queue empty and gets an empty result,
    // which shows that "b" was not handed out twice.
    for (const char* expected : {"a", "b", ""}) {
        WebSocket socket = open("api.deepgram.com", "/v1/listen");
        ASSERT_TRUE(socket.send_text(R"({"type":"CloseStream"})").ok());
        EXPECT_EQ(read(socket, 1), std::vector<std::string>{dg::results(expected, true)})
            << expected;
    }
}

TEST_F(DevServiceTest, TheSayQueueIsBoundedAndClearEmptiesIt) {
    // The queue takes exactly kMaxQueuedTexts texts, and say fails for the next one.
    for (std::size_t i = 0; i < kMaxQueuedTexts; ++i) ASSERT_TRUE(service_.say("t")) << i;
    EXPECT_FALSE(service_.say("one too many"));
    service_.clear();
    auto queued = service_.say("after clear");
    ASSERT_TRUE(queued);
    // say returns the new length of the queue, so 1 shows that the earlier texts are gone. Had any
    // survived, the connection below would get "t" first.
    EXPECT_EQ(queued.value(), 1u);
    WebSocket socket = open("api.deepgram.com", "/v1/listen");
    ASSERT_TRUE(socket.send_text(R"({"type":"CloseStream"})").ok());
    EXPECT_EQ(read(socket, 1), std::vector<std::string>{dg::results("after clear", true)});
}

}  // namespace
}  // namespace quendle::devserver
