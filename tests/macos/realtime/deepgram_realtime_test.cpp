// The Deepgram worker's pure parts, and whole streams against a scripted peer
// on virtual time (a read that finds nothing waits its 40 ms on the clock).
#include "macos/realtime/deepgram_realtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>

#include "native_dictation/audio_file_writer.h"
#include "support/realtime_vendors.h"
#include "support/temp_dir.h"

namespace quendle::macos {
namespace {

using dictation_state::CapturedOwner;
using dictation_state::Coded;
using speech_socket::Millis;
using speech_socket::WsError;
using speech_socket::WsMessage;
namespace dg = testing::deepgram;

using Incoming = Result<WsMessage, WsError>;
using Outcome = Result<NativeTranscription, std::string>;

// The default answer of Stream. Its id, url and token come back in later expectations: "tr_dg" in
// the transcription, the url with the audio format appended, and "Bearer dgt_1" in the upgrade
// header.
constexpr char kSession[] =
    R"({"data":{"id":"tr_dg","realtime":{"url":"wss://api.deepgram.com/v1/listen","token":"dgt_1"}}})";
// Compared as a whole string with what the worker sends, so even a different spacing of the JSON
// would leave the peer in its streaming phase.
constexpr char kCloseStream[] = R"({"type":"CloseStream"})";

// The default owner check in Stream compares against this value, so a run goes ahead only while
// the worker asks about this same scope, account and number.
const CapturedOwner kOwner{"scope-1", "tamselflow", 3};

Incoming text(std::string data) {
    return WsMessage{WsMessage::Kind::text, std::move(data), std::nullopt};
}
Incoming close_frame() {
    return WsMessage{WsMessage::Kind::close, {}, 1000};
}
// "WouldBlock" stands for a read that timed out; another kind, such as "ConnectionReset", is a
// real failure of the connection.
Incoming failure(const char* io_kind) {
    return make_err(WsError::io(io_kind));
}

// Folds success and failure into one string, so that a table row can state either with a single
// expected value.
std::string describe(const Outcome& outcome) {
    return outcome ? "ok: " + outcome.value().text : "error: " + outcome.error();
}

// The peer's side of one stream, kept by the test after the worker dropped
// its socket.
struct Peer {
    // Must be set before the socket reads from an empty queue, because read() advances it without
    // a null check.
    VirtualClock* clock = nullptr;
    std::deque<Incoming> streaming;  // one per read until CloseStream arrived
    std::deque<Incoming> final;      // one per read after it
    // While set, each binary send fails with it and nothing is added to audio or audio_messages.
    std::optional<WsError> binary_failure;
    // While set, a text send fails before it is recorded, so close_stream_sent() stays false even
    // though the worker tried.
    std::optional<WsError> text_failure;
    // Called at the start of each read with the count including that read, so the first call gets
    // 1.
    std::function<void(std::size_t reads)> on_read;
    // Empty until the worker sets a timeout; tests also read it afterwards to check that the
    // worker did so.
    std::optional<Millis> read_timeout;
    std::size_t reads = 0;
    std::vector<std::size_t> audio_messages;  // sizes, in order
    std::string audio;
    std::vector<std::string> texts;
    // Derived from the recorded texts instead of a flag, so the switch from streaming to final
    // happens exactly when a CloseStream send succeeds.
    bool close_stream_sent() const { return std::ranges::find(texts, kCloseStream) != texts.end(); }
};

// Holds no state of its own: everything goes to the shared Peer, which is why a test can still
// inspect it once the worker has destroyed the socket.
class ScriptedSocket final : public RealtimeSocket {
  public:
    explicit ScriptedSocket(std::shared_ptr<Peer> peer) : peer_(std::move(peer)) {}
    Incoming read() override {
        Peer& p = *peer_;
        ++p.reads;
        // Runs before the queue is chosen and before the worker gets its answer. A file written or
        // a stop set here is therefore in place by the time this read returns.
        if (p.on_read) p.on_read(p.reads);
        // Chosen afresh on each read. Messages still waiting in streaming when CloseStream arrives
        // are no longer delivered.
        auto& queue = p.close_stream_sent() ? p.final : p.streaming;
        if (queue.empty()) {
            // This is what makes virtual time pass. Without it a wait for an answer that does not
            // come would loop forever, since the worker's deadline would get no nearer. With no
            // timeout set the clock stands still.
            p.clock->advance(p.read_timeout.value_or(Millis(0)));
            return make_err(WsError::io("WouldBlock"));
        }
        Incoming next = std::move(queue.front());
        queue.pop_front();
        return next;
    }
    Result<void, WsError> send_text(std::string_view data) override {
        if (peer_->text_failure) return make_err(*peer_->text_failure);
        peer_->texts.emplace_back(data);
        return {};
    }
    Result<void, WsError> send_binary(std::string_view bytes) override {
        if (peer_->binary_failure) return make_err(*peer_->binary_failure);
        peer_->audio_messages.push_back(bytes.size());
        peer_->audio.append(bytes);
        return {};
    }
    // Leaves the peer's record untouched, so closing has no effect on what the tests check.
    void close() override {}
    Result<void, std::string> set_read_timeout(Millis timeout) override {
        peer_->read_timeout = timeout;
        return {};
    }

  private:
    std::shared_ptr<Peer> peer_;
};

// One worker run on virtual time against a scripted peer; each seam can be
// changed before run().
struct Stream {
    // The seams capture this and the address of clock, so a Stream must stay where it was built;
    // the tests keep it as a local and pass it by reference.
    Stream() {
        peer->clock = &clock;
        seams.clock = &clock;
        seams.owner_is_current = [](const CapturedOwner& owner) { return owner == kOwner; };
        seams.credentials = [] {
            return Result<NativeCredentials, Coded>(NativeCredentials{std::nullopt, "acct-1"});
        };
        // Reads status and answer when called, not when built, so a test can change them at any
        // time before run().
        seams.send = [this](const NativeCredentials&, const desktop_auth::NativeRequestBuilder&) {
            return Result<desktop_auth::NativeHttpResponse, desktop_auth::Error>(
                desktop_auth::NativeHttpResponse{status, answer});
        };
        seams.idempotency_key = "key-1";
        seams.connect = [this](const boost::urls::url& url,
                               const std::vector<std::pair<std::string, std::string>>& headers)
            -> Result<std::unique_ptr<RealtimeSocket>, std::string> {
            // Recorded before connect_error is looked at, so a refused attempt still counts as a
            // connection attempt in the tests.
            connected.push_back(std::string(url.buffer()));
            upgrade_headers = headers;
            if (connect_error) return make_err(*connect_error);
            return std::unique_ptr<RealtimeSocket>(std::make_unique<ScriptedSocket>(peer));
        };
    }

    // The recording as the recorder leaves it mid-way: the header with its
    // sizes not yet known, then `audio`.
    void record(const std::string& audio) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the worker's next look. Opening without append replaces an earlier recording.
        std::ofstream(path, std::ios::binary)
            << qn::canonical_wav_header(16000, qn::kWavUnknownSize, qn::kWavUnknownSize) << audio;
    }
    // Replaces on_read, so it cannot be combined with another hook. Reads 1 to n-1 leave stop
    // alone; read n sets it, and the worker can notice once that read returns.
    void stop_after_reads(std::size_t n) {
        peer->on_read = [this, n](std::size_t reads) {
            if (reads >= n) stop->store(true);
        };
    }
    // Call it after all changes to the seams, because they are handed over here. The stop flag is
    // shared with the worker, which lets a hook set it in the middle of the run.
    Outcome run() {
        return run_deepgram_realtime_with(kOwner, "https://svc.test/", path, stop, seams);
    }

    VirtualClock clock;
    std::shared_ptr<Peer> peer = std::make_shared<Peer>();
    testing::TempDir dir;
    // Built from dir, so it must be declared after it: members are initialised in order of
    // declaration. The file itself does not exist until a test writes it.
    std::string path = dir / "recording.wav";
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::uint16_t status = 200;
    std::string answer = kSession;
    // When set, connect fails with this text instead of handing out a socket.
    std::optional<std::string> connect_error;
    std::vector<std::string> connected;
    std::vector<std::pair<std::string, std::string>> upgrade_headers;
    DeepgramWorkerSeams seams;
};

TEST(DeepgramRealtime, SessionAnswers) {
    struct Case {
        const char* name;
        const char* body;
        Result<DeepgramRealtimeSession, std::string> expected;
    };
    const auto err = [](const char* text) { return make_err(std::string(text)); };
    const Case cases[] = {
        {"a session", kSession,
         DeepgramRealtimeSession{"tr_dg", "wss://api.deepgram.com/v1/listen", "dgt_1"}},
        {"values kept untrimmed",
         R"({"data":{"id":" tr ","realtime":{"url":"wss://h/x","token":"  dgt 1 "}}})",
         DeepgramRealtimeSession{" tr ", "wss://h/x", "  dgt 1 "}},
        {"not JSON", "{data", err("Deepgram 流式服务返回了无效响应")},
        {"the service's message", R"({"error":{"message":"quota used up"},"data":{}})",
         err("quota used up")},
        {"an error without a message", R"({"error":{"message":7}})",
         err("Deepgram 流式服务返回缺少 data")},
        {"no data", R"({"id":"tr"})", err("Deepgram 流式服务返回缺少 data")},
        {"not an object", R"(["data"])", err("Deepgram 流式服务返回缺少 data")},
        {"no id", R"({"data":{"realtime":{"url":"wss://h","token":"t"}}})",
         err("Deepgram 流式服务返回缺少转写 ID")},
        {"a blank id", R"({"data":{"id":" \u3000","realtime":{"url":"wss://h","token":"t"}}})",
         err("Deepgram 流式服务返回缺少转写 ID")},
        {"a number for the url", R"({"data":{"id":"tr","realtime":{"url":1,"token":"t"}}})",
         err("Deepgram 流式服务返回缺少连接地址")},
        {"a token of spaces", R"({"data":{"id":"tr","realtime":{"url":"wss://h","token":"   "}}})",
         err("Deepgram 流式服务返回缺少临时凭证")},
        {"no realtime object", R"({"data":{"id":"tr"}})", err("Deepgram 流式服务返回缺少连接地址")},
    };
    for (const auto& c : cases) {
        auto parsed = parse_deepgram_realtime_session_response(c.body);
        // Asserted first because value() and error() below are each meaningful in one of the two
        // cases only. A mismatch ends the test, leaving the later rows unchecked.
        ASSERT_EQ(parsed.ok(), c.expected.ok()) << c.name;
        if (parsed)
            EXPECT_EQ(parsed.value(), c.expected.value()) << c.name;
        else
            EXPECT_EQ(parsed.error(), c.expected.error()) << c.name;
    }
}

TEST(DeepgramRealtime, SessionRequest) {
    // Both trailing slashes of the base must go, or the path would begin with extra slashes in the
    // URL expected below.
    auto builder =
        build_deepgram_session_request("https://svc.test//", "key-1", {"Quendle", "ICU"});
    // A resend after a 401 builds the same request, key included.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A fresh client per round shows that the builder keeps nothing from the first call and
        // that its key and keyterms are not used up by it.
        auto client = HttpClient::create({});
        ASSERT_TRUE(client.ok());
        auto request = builder(*client.value());
        ASSERT_TRUE(request.ok());
        EXPECT_EQ(request.value().method, "POST");
        EXPECT_EQ(request.value().url, "https://svc.test/v1/audio/deepgram/realtime/sessions");
        EXPECT_EQ(request.value().body, R"({"keyterms":["Quendle","ICU"]})");
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& h : request.value().headers) headers.emplace_back(h.name, h.value);
        // Compares the whole list, so an extra header or a different order fails too.
        EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{
                               {"Accept", "application/json"},
                               {"Content-Type", "application/json"},
                               {"Idempotency-Key", "key-1"}}));
    }
    // Without keyterms the field is still sent, as an empty array.
    auto empty = build_deepgram_session_request("https://svc.test", "key-2", {});
    auto client = HttpClient::create({});
    EXPECT_EQ(empty(*client.value()).value().body, R"({"keyterms":[]})");
}

TEST(DeepgramRealtime, ListenUrl) {
    struct Case {
        const char* name;
        const char* session_url;
        const char* listen_url;  // null: refused
    };
    // The service's part of the URL must survive byte for byte: "a+b" is not re-encoded and "WSS"
    // keeps its case, though the scheme is matched without regard to case. The new pairs start
    // with "?" when there is no query and with "&" when there is one.
    const Case cases[] = {
        {"audio format appended", "wss://api.deepgram.com/v1/listen",
         "wss://api.deepgram.com/v1/listen?encoding=linear16&sample_rate=16000&channels=1"},
        {"after the service's own pairs",
         "wss://api.deepgram.com/v1/listen?model=nova-3&keyterm=a+b",
         "wss://api.deepgram.com/v1/listen?model=nova-3&keyterm=a+b&encoding=linear16&sample_rate="
         "16000&channels=1"},
        {"upper-case scheme", "WSS://api.deepgram.com/v1/listen",
         "WSS://api.deepgram.com/v1/listen?encoding=linear16&sample_rate=16000&channels=1"},
        {"plain ws", "ws://api.deepgram.com/v1/listen", nullptr},
        {"https", "https://api.deepgram.com/v1/listen", nullptr},
        {"no host", "wss:///v1/listen", nullptr},
        {"not a URL", "api.deepgram.com/v1/listen", nullptr},
        {"a space", "wss://api.deepgram.com/v1 listen", nullptr},
    };
    for (const auto& c : cases) {
        auto url = deepgram_listen_url(c.session_url);
        if (!c.listen_url) {
            ASSERT_FALSE(url.ok()) << c.name;
            EXPECT_EQ(url.error(), "Deepgram 流式连接地址无效") << c.name;
            // A refused URL has no value to compare, so the row ends here.
            continue;
        }
        ASSERT_TRUE(url.ok()) << c.name;
        EXPECT_EQ(url.value().buffer(), c.listen_url) << c.name;
    }
}

TEST(DeepgramRealtime, Messages) {
    struct Case {
        const char* name;
        std::string message;
        Result<std::string, std::string> kind;
        // The state after the message, also for rows that fail: a message that yields an error
        // must leave both transcripts as they were.
        const char* final_transcript;
        const char* partial;
        std::vector<std::string> languages;
    };
    const auto err = [](const char* text) { return make_err(std::string(text)); };
    const auto ok = [](const char* kind) { return Result<std::string, std::string>(kind); };
    // Every row starts from the final transcript "Hello", the partial "wor"
    // and no languages.
    const Case cases[] = {
        {"a final result is joined",
         dg::results("world", true),
         ok("transcript"),
         "Hello world",
         "",
         {}},
        {"a final result without a transcript string",
         R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"words":[{"language":"de"}]}]}})",
         ok("transcript"),
         "Hello",
         "",
         {"de"}},
        {"a partial replaces the partial",
         dg::results("  world  ", false),
         ok("partial"),
         "Hello",
         "world",
         {}},
        {"a partial without a transcript",
         R"({"type":"Results","is_final":false})",
         ok("partial"),
         "Hello",
         "",
         {}},
        {"is_final that is not a boolean",
         R"({"type":"Results","is_final":"true",
          "channel":{"alternatives":[{"transcript":"x"}]}})",
         ok("partial"),
         "Hello",
         "x",
         {}},
        {"speech_final alone decides nothing",
         R"({"type":"Results","speech_final":true,"channel":{"alternatives":[{"transcript":"x"}]}})",
         ok("partial"),
         "Hello",
         "x",
         {}},
        {"Metadata", dg::metadata(), ok("done"), "Hello", "wor", {}},
        {"another type", R"({"type":"UtteranceEnd"})", ok("other"), "Hello", "wor", {}},
        {"no type", R"({"is_final":true})", ok("other"), "Hello", "wor", {}},
        {"a type that is not a string", R"({"type":1})", ok("other"), "Hello", "wor", {}},
        {"not an object", "[1]", ok("other"), "Hello", "wor", {}},
        {"an Error's description", dg::error("bad audio"), err("bad audio"), "Hello", "wor", {}},
        {"an Error's message",
         R"({"type":"Error","description":3,"message":"slow down"})",
         err("slow down"),
         "Hello",
         "wor",
         {}},
        {"a bare Error",
         R"({"type":"Error"})",
         err("Deepgram realtime transcription failed"),
         "Hello",
         "wor",
         {}},
        {"not JSON", "Results", err("Deepgram 返回了无效消息"), "Hello", "wor", {}},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so text or languages from one message cannot leak into the
        // next.
        RealtimeRecognitionState state;
        state.final_transcript = "Hello";
        state.partial_transcript = "wor";
        std::vector<std::string> languages;
        auto kind = handle_deepgram_realtime_message(c.message, state, languages);
        ASSERT_EQ(kind.ok(), c.kind.ok()) << c.name;
        if (kind)
            EXPECT_EQ(kind.value(), c.kind.value()) << c.name;
        else
            EXPECT_EQ(kind.error(), c.kind.error()) << c.name;
        EXPECT_EQ(state.final_transcript, c.final_transcript) << c.name;
        EXPECT_EQ(state.partial_transcript, c.partial) << c.name;
        EXPECT_EQ(languages, c.languages) << c.name;
    }
}

TEST(DeepgramRealtime, LanguagesInOrderOfFirstAppearance) {
    // Covers both places a language can stand, with padding, an empty string, a number, a word
    // without a language and a second alternative.
    const Json message = parse_json(R"({"metadata":{"languages":["en"," en ","",3]},
        "channel":{"alternatives":[{"words":[{"language":"zh"},{"word":"x"},{"language":" en"}]},
                                   {"words":[{"language":"fr"}]}]}})")
                             .value();
    // Starts non-empty to show that languages from earlier messages stay in front.
    std::vector<std::string> languages = {"ja"};
    collect_deepgram_languages(message, languages);
    // Traced: "ja" is kept, metadata adds "en" and drops " en " as a duplicate after trimming, ""
    // and 3 are skipped, the words add "zh" and drop " en". "fr" is left out because only the
    // first alternative is read.
    EXPECT_EQ(languages, (std::vector<std::string>{"ja", "en", "zh"}));
}

TEST(DeepgramRealtime, ReadingOneMessage) {
    struct Case {
        const char* name;
        Incoming incoming;
        Result<std::optional<std::string>, std::string> expected;
    };
    using Read = Result<std::optional<std::string>, std::string>;
    // A timeout is a success without a value, so the caller can go on with its loop, while other
    // read errors end it with a prefixed message. A close frame gives the same "done" as Metadata,
    // and a binary message is "other" without being parsed as JSON.
    const Case cases[] = {
        {"the read timeout", failure("WouldBlock"), Read(std::nullopt)},
        {"a close frame", close_frame(), Read(std::optional<std::string>("done"))},
        {"a binary message", WsMessage{WsMessage::Kind::binary, "\1", std::nullopt},
         Read(std::optional<std::string>("other"))},
        {"a text message", text(dg::results("hi", true)),
         Read(std::optional<std::string>("transcript"))},
        {"a reset", failure("ConnectionReset"),
         make_err(std::string("Deepgram realtime connection failed: io_ConnectionReset"))},
        {"after the close", Incoming(make_err(WsError{WsError::Kind::connection_closed, {}, 0})),
         make_err(std::string("Deepgram realtime connection failed: connection_closed"))},
    };
    for (const auto& c : cases) {
        VirtualClock clock;
        auto peer = std::make_shared<Peer>();
        peer->clock = &clock;
        // No CloseStream is sent in this test, so the socket takes its message from the streaming
        // queue.
        peer->streaming.push_back(c.incoming);
        ScriptedSocket socket(peer);
        RealtimeRecognitionState state;
        std::vector<std::string> languages;
        auto read = read_deepgram_realtime_message(socket, state, languages);
        ASSERT_EQ(read.ok(), c.expected.ok()) << c.name;
        if (read)
            EXPECT_EQ(read.value(), c.expected.value()) << c.name;
        else
            EXPECT_EQ(read.error(), c.expected.error()) << c.name;
    }
}

TEST(DeepgramRealtime, FailuresBeforeTheStream) {
    struct Case {
        const char* name;
        std::function<void(Stream&)> setup;
        const char* error;
        // Whether the connect seam is reached. All rows but the redirect must fail earlier, before
        // a socket is asked for.
        bool connects;
    };
    // The rows follow the worker's way to the socket: credentials and owner, the session request,
    // its answer, then the URL and token. A failed request reads "code: message", while a 503
    // becomes just "server". The \r\n in the token row is a JSON escape, so the parsed token holds
    // real line breaks and is refused as a header value.
    const Case cases[] = {
        {"credentials unavailable",
         [](Stream& s) {
             s.seams.credentials = [] {
                 return Result<NativeCredentials, Coded>(make_err(Coded("unauthorized")));
             };
         },
         "unauthorized", false},
        {"the owner is gone",
         [](Stream& s) { s.seams.owner_is_current = [](const CapturedOwner&) { return false; }; },
         "account_changed", false},
        {"the request failed",
         [](Stream& s) {
             s.seams.send = [](const NativeCredentials&,
                               const desktop_auth::NativeRequestBuilder&) {
                 return Result<desktop_auth::NativeHttpResponse, desktop_auth::Error>(
                     make_err(desktop_auth::Error::make("network_unavailable", "No network.")));
             };
         },
         "network_unavailable: No network.", false},
        {"a 503 answer", [](Stream& s) { s.status = 503; }, "server", false},
        {"an unusable answer", [](Stream& s) { s.answer = "<html>"; },
         "Deepgram 流式服务返回了无效响应", false},
        {"a ws URL",
         [](Stream& s) {
             s.answer =
                 R"({"data":{"id":"tr","realtime":{"url":"ws://api.deepgram.com/v1/listen","token":"t"}}})";
         },
         "Deepgram 流式连接地址无效", false},
        {"a token that is no header value",
         [](Stream& s) {
             s.answer =
                 R"({"data":{"id":"tr","realtime":{"url":"wss://api.deepgram.com/v1/listen","token":"t\r\nX-Evil: 1"}}})";
         },
         "Deepgram 临时凭证无效", false},
        {"a redirect of the upgrade", [](Stream& s) { s.connect_error = "http_302"; },
         "无法连接 Deepgram 流式服务: http_302", true},
    };
    for (const auto& c : cases) {
        Stream s;
        c.setup(s);
        auto outcome = s.run();
        ASSERT_FALSE(outcome.ok()) << c.name;
        EXPECT_EQ(outcome.error(), c.error) << c.name;
        // Counts attempts, not successes, so the refused upgrade gives 1.
        EXPECT_EQ(s.connected.size(), c.connects ? 1u : 0u) << c.name;
    }
}

TEST(DeepgramRealtime, HowAStreamEnds) {
    struct Case {
        const char* name;
        std::function<void(Stream&)> setup;
        std::string outcome;  // describe()
        bool close_stream;    // CloseStream sent
    };
    // Captures the messages by value because the returned setup runs later, when the row is used.
    // Two reads find the streaming queue empty, the second sets stop, and after CloseStream the
    // given messages arrive.
    const auto finals = [](std::vector<Incoming> messages) {
        return [messages](Stream& s) {
            s.peer->final.assign(messages.begin(), messages.end());
            s.stop_after_reads(2);
        };
    };
    // The result holds final text only, so a stream with just the partial "hel" counts as no
    // speech. With finals({}) each read after CloseStream adds 40 ms, so about 375 reads make up
    // the 15 s without real waiting.
    const Case cases[] = {
        {"final results, then Metadata",
         finals({text(dg::results("hello", true)), text(dg::results(" world ", true)),
                 text(dg::metadata())}),
         "ok: hello world", true},
        {"partials only", finals({text(dg::results("hel", false)), text(dg::metadata())}),
         "error: 没有识别到语音", true},
        {"a close frame instead of Metadata",
         finals({text(dg::results("so far", true)), close_frame()}), "ok: so far", true},
        {"no answer within 15 s", finals({}), "error: Deepgram 最终识别结果等待超时", true},
        {"an error in the final wait", finals({failure("ConnectionReset")}),
         "error: Deepgram realtime connection failed: io_ConnectionReset", true},
        {"Metadata while streaming ends nothing",
         [](Stream& s) {
             // Reads 1 and 2 take these two messages and reads 3 and 4 find nothing. The stop
             // comes at read 4, well after Metadata, and "late" still joins "early", so Metadata
             // counts as the end only after CloseStream.
             s.peer->streaming = {text(dg::metadata()), text(dg::results("early", true))};
             s.peer->final = {text(dg::results("late", true)), text(dg::metadata())};
             s.stop_after_reads(4);
         },
         "ok: early late", true},
        {"Deepgram's Error while streaming",
         [](Stream& s) { s.peer->streaming = {text(dg::error("bad audio"))}; }, "error: bad audio",
         false},
        {"the owner changes while streaming",
         [](Stream& s) {
             // Turns false once the third read has begun, so the stream is already running when
             // the account changes. CloseStream is not sent then.
             s.seams.owner_is_current = [&s](const CapturedOwner&) { return s.peer->reads < 3; };
         },
         "error: account_changed", false},
        {"audio cannot be sent",
         [](Stream& s) {
             // There must be audio to send, or the failure set below would not be met and the
             // stream, which has no stop here, would go on.
             s.record(std::string(640, '\1'));
             s.peer->binary_failure = WsError::io("BrokenPipe");
         },
         "error: Deepgram 音频发送失败: io_BrokenPipe", false},
        {"CloseStream cannot be sent",
         [](Stream& s) {
             // Set before the run, so the worker heads straight for CloseStream, which then fails.
             s.stop->store(true);
             s.peer->text_failure = WsError::io("BrokenPipe");
         },
         "error: 无法结束 Deepgram 流式识别: io_BrokenPipe", false},
    };
    for (const auto& c : cases) {
        Stream s;
        c.setup(s);
        auto outcome = s.run();
        EXPECT_EQ(describe(outcome), c.outcome) << c.name;
        EXPECT_EQ(s.peer->close_stream_sent(), c.close_stream) << c.name;
        // Holds for failed streams as well: the worker must set the timeout before anything can go
        // wrong on the socket. Without it a read could block and keep the worker from sending
        // audio or noticing stop.
        EXPECT_EQ(s.peer->read_timeout, Millis(40)) << c.name;
    }
}

TEST(DeepgramRealtime, AnsweredTranscription) {
    Stream s;
    // "en", " en " and "" collapse to one "en"; the next message adds "zh".
    s.peer->final = {text(dg::results("hello", true, {"en", " en ", ""})),
                     text(dg::results("世界", true, {"zh"})), text(dg::metadata())};
    s.stop->store(true);
    auto outcome = s.run();
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // Unlike "hello" and "world", "hello" and "世界" are joined without a space. The single language
    // after the list is its first entry, "en".
    EXPECT_EQ(
        outcome.value(),
        (NativeTranscription{"tr_dg", "hello世界", {"en", "zh"}, std::string("en"), std::nullopt}));
    ASSERT_EQ(s.connected.size(), 1u);
    EXPECT_EQ(s.connected[0],
              "wss://api.deepgram.com/v1/listen?encoding=linear16&sample_rate=16000&channels=1");
    // The temporary token is the one header handed to connect, unchanged after "Bearer ".
    EXPECT_EQ(
        s.upgrade_headers,
        (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer dgt_1"}}));
}

TEST(DeepgramRealtime, TheFinalFlush) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file at all
        std::string audio;                // what reaches Deepgram
    };
    const std::string header =
        qn::canonical_wav_header(16000, qn::kWavUnknownSize, qn::kWavUnknownSize);
    // Small enough to go in one message; the check below compares the bytes, not how they were
    // split.
    const std::string audio(3000, '\5');
    // A header cut to 40 bytes ends before the audio starts, so there is no offset to read from.
    // That case and the absent file are not errors: the stream still closes properly and returns
    // "hi".
    const Case cases[] = {
        {"everything, when nothing was sent before", header + audio, audio},
        {"nothing without a data offset", header.substr(0, 40), ""},
        {"nothing without a file", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        Stream s;
        // Each Stream has its own temporary directory, so skipping this leaves no file from an
        // earlier row.
        if (c.file) std::ofstream(s.path, std::ios::binary) << *c.file;
        s.stop->store(true);
        s.peer->final = {text(dg::results("hi", true)), text(dg::metadata())};
        auto outcome = s.run();
        EXPECT_EQ(describe(outcome), "ok: hi") << c.name;
        EXPECT_EQ(s.peer->audio, c.audio) << c.name;
        // CloseStream must be sent once and be the only text message, even when there was no audio
        // before it.
        EXPECT_EQ(s.peer->texts, std::vector<std::string>{kCloseStream}) << c.name;
    }
}

TEST(DeepgramRealtime, StreamsWhatTheRecorderAppends) {
    Stream s;
    const std::string first(1280, '\1');
    const std::string second(2560, '\2');
    s.peer->final = {text(dg::results("hi", true)), text(dg::metadata())};
    // The recorder writes between the worker's cycles: nothing at first, then
    // the header and a chunk, then another chunk, then it stops.
    s.peer->on_read = [&](std::size_t reads) {
        if (reads == 2) s.record(first);
        // Append mode keeps the header and the first chunk; the worker must go on from the
        // position it had reached.
        if (reads == 4) std::ofstream(s.path, std::ios::binary | std::ios::app) << second;
        if (reads == 6) s.stop->store(true);
    };
    ASSERT_TRUE(s.run().ok());
    // Each chunk goes out once and in a message of its own. The header is not counted, and 1280
    // bytes are 40 ms of 16-bit mono audio at 16000 Hz.
    EXPECT_EQ(s.peer->audio_messages, (std::vector<std::size_t>{1280, 2560}));
    EXPECT_EQ(s.peer->audio, first + second);
}

TEST(DeepgramRealtime, ABacklogGoesInMessagesDeepgramAccepts) {
    Stream s;
    std::string backlog;
    // A period of 251 does not divide 32768, so the blocks start at different points of the
    // pattern (0, 138, 25) and a swapped or repeated block would show in the comparison below.
    for (int i = 0; i < 100 * 1024; ++i) backlog.push_back(static_cast<char>(i % 251));
    s.record(backlog);
    s.stop_after_reads(1);
    s.peer->final = {text(dg::results("hi", true)), text(dg::metadata())};
    ASSERT_TRUE(s.run().ok());
    // 102400 bytes are three messages of 32768 and a rest of 4096. The rest goes out short,
    // without padding.
    EXPECT_EQ(s.peer->audio_messages, (std::vector<std::size_t>{32768, 32768, 32768, 4096}));
    EXPECT_EQ(s.peer->audio, backlog);
}

}  // namespace
}  // namespace quendle::macos
