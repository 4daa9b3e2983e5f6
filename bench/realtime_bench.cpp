// Realtime transcription against the stand-ins on loopback (TLS with a test
// CA, the vendor's real host names kept by the resolver seam).
//
// (a) Feed: a writer appends 40 ms chunks (1280 bytes) to a growing WAV as
//     the recorder does while a Speechmatics channel streams it (raw audio,
//     40 ms packets, a vendor that says nothing between RecognitionStarted
//     and EndOfTranscript); latency = the chunk's write to its frame's
//     arrival at the stand-in, 1,000 chunks. Floor: the same frames written
//     on an already open socket at the same pace. Target: p95 minus the
//     floor's p95 at most one 40 ms cycle.
// (b) Worker start to RecognitionStarted received, warm (a prepared session,
//     cached DNS, a resumable TLS session) and cold (a fresh socket state and
//     a fresh HTTPS client asking the service for the session), medians of
//     51 alternating runs. Floor: a bare Beast client's TCP connect, resumed
//     TLS handshake, upgrade and StartRecognition round trip. Target: warm
//     at most 2 times the floor and below cold.
//
// Only the Speechmatics feed is measured: this build has no Deepgram worker.

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/http_client.h"
#include "desktop_auth/profile.h"
#include "macos/realtime/realtime_config.h"
#include "macos/realtime/realtime_session.h"
#include "support/realtime_vendors.h"
#include "support/service_stand_in.h"
#include "support/temp_dir.h"
#include "timing.h"

namespace {

using namespace quendle;
using SteadyClock = std::chrono::steady_clock;
using testing::RealtimeConnection;
using testing::RealtimeFrame;

// The resolver key, the session URL, the SNI name and the certificate check all use this one name,
// so they have to change together.
constexpr char kHost[] = "eu2.rt.speechmatics.com";
constexpr char kStart[] = R"({"message":"StartRecognition"})";
// 1280 bytes are 640 samples of 16 bits, which at 16 kHz last 40 ms, the same as kCycle. It is
// also the session's packet size, so one written chunk can match one frame.
constexpr std::size_t kChunk = 1280;
constexpr int kChunks = 1000;
// An odd count leaves one middle sample, so no two runs need averaging for the median.
constexpr int kRuns = 51;
constexpr auto kCycle = std::chrono::milliseconds(40);

double ms_between(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Spread {
    double p50, p95, max;
};

// Sorts its own copy, so the caller's order stays as it was. With 1,000 samples p50 is element 500
// and p95 element 950 of the sorted list. The vector must hold at least one sample.
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[(v.size() * 95) / 100], v.back()};
}

// A WAV header of 16 kHz mono 16-bit PCM whose data grows after it.
void write_header(const std::string& path) {
    auto u32 = [](std::uint32_t v) {
        std::string out;
        // Lowest byte first, as RIFF wants: 16000 is 0x3E80 and comes out as 80 3E 00 00.
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    auto u16 = [](std::uint16_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    };
    // Both size fields stay 0 because the length is not known yet. The byte rate 32000 is 16000
    // samples times the 2-byte block. The stream is a temporary, so the 44 bytes are flushed and
    // the file closed when this statement ends, before a reader is started on the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "RIFF" + u32(0) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(16000) + u32(32000) +
               u16(2) + u16(16) + "data" + u32(0);
}

speech_socket::SocketStateOptions socket_options(const testing::SpeechmaticsStandIn& vendor) {
    speech_socket::SocketStateOptions o;
    o.resolver =
        speech_socket::system_resolver({ConnectTo{kHost, 443, "127.0.0.1", vendor.port()}});
    o.extra_ca_pem = vendor.ca_pem();
    o.diagnostics = nullptr;
    return o;
}

// A session filled in by hand, so the feed run needs no request to the service. The packet size
// equals the writer's chunk, which the pairing by index in latencies depends on.
macos::SpeechmaticsRealtimeSession bench_session() {
    macos::SpeechmaticsRealtimeSession session;
    session.id = "bench";
    session.url = std::string("wss://") + kHost + "/v2";
    session.token = "tok";
    session.language = "en";
    session.start_message = kStart;
    session.model = "enhanced";
    session.packet_bytes = kChunk;
    session.raw_audio = true;
    return session;
}

// Keeps arrival order and drops the other frames, such as the StartRecognition text. Counting one
// of those would shift each later chunk onto the wrong frame.
std::vector<SteadyClock::time_point> binary_arrivals(const RealtimeConnection& connection) {
    std::vector<SteadyClock::time_point> out;
    for (const auto& frame : connection.frames)
        if (frame.kind == RealtimeFrame::Kind::binary) out.push_back(frame.arrived);
    return out;
}

// Pairs by position: written[3] is measured against arrived[3]. This holds only while each binary
// frame carries exactly one chunk.
std::vector<double> latencies(const std::vector<SteadyClock::time_point>& written,
                              const std::vector<SteadyClock::time_point>& arrived) {
    std::vector<double> out;
    // Stops at the shorter list, so chunks whose frame did not arrive are left out of the figures.
    for (std::size_t i = 0; i < std::min(written.size(), arrived.size()); ++i)
        out.push_back(ms_between(written[i], arrived[i]));
    return out;
}

// (a) The channel streaming a file the writer grows chunk by chunk.
std::vector<double> feed_through_channel(testing::SpeechmaticsStandIn& vendor,
                                         const std::string& path) {
    write_header(path);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    macos::ChannelSeams seams;
    seams.owner_is_current = [](const auto&) { return true; };
    // The number of connections so far is also the index the next one will get: with 2 in the log,
    // the channel's is log[2]. It has to be read before the thread starts, or the new connection
    // could already be counted.
    const auto before = vendor.connections().size();
    // The lambda borrows this function's locals by reference, so the thread must be joined before
    // the function returns.
    std::thread channel([&] {
        auto result = macos::run_speechmatics_channel(
            {}, path, stop, bench_session(), system_clock().steady_ms(), 0, nullptr, seams);
        if (!result) std::fprintf(stderr, "channel failed: %s\n", result.error().c_str());
    });
    // The size test comes first, so log[before] is not touched until it exists. The first frame
    // shows that the channel is connected and has begun to send.
    vendor.wait_until(
        [&](const auto& log) { return log.size() > before && !log[before].frames.empty(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // RecognitionStarted lands

    std::vector<SteadyClock::time_point> written;
    // Append mode keeps the header that the channel may already have read.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    const std::string chunk(kChunk, '\x05');
    auto next = SteadyClock::now();
    for (int i = 0; i < kChunks; ++i) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // Without the flush the chunk could sit in the stream's buffer, out of the reader's sight.
        // The time is taken after it, so latency counts from when the bytes are in the file.
        out.flush();
        written.push_back(SteadyClock::now());
        // Deadlines advance from the first one, not from the last wake-up, so a late wake does not
        // add up. Chunk i is due i times 40 ms after the start, and all 1,000 take about 40
        // seconds.
        next += kCycle;
        std::this_thread::sleep_until(next);
    }
    // The flag goes up only after the last chunk is written. The join then lets the channel finish
    // before its frames are read from the log.
    stop->store(true);
    channel.join();
    return latencies(written, binary_arrivals(vendor.connections()[before]));
}

// (a) floor: the same frames sent on an open socket.
std::vector<double> feed_floor(testing::SpeechmaticsStandIn& vendor) {
    const auto before = vendor.connections().size();
    // Connects through the socket state that main has installed, which supplies the resolver and
    // the test CA. No StartRecognition is sent here; the socket carries only the binary frames.
    auto socket =
        speech_socket::connect(std::string("wss://") + kHost + "/v2?jwt=tok", "bench", "enhanced");
    if (!socket) {
        std::fprintf(stderr, "floor connect failed: %s\n", socket.error().c_str());
        return {};
    }
    std::vector<SteadyClock::time_point> written;
    const std::string chunk(kChunk, '\x05');
    auto next = SteadyClock::now();
    for (int i = 0; i < kChunks; ++i) {
        // Taken before the send, so the floor includes the cost of the send call itself.
        written.push_back(SteadyClock::now());
        (void)socket.value()->send_binary(chunk);
        next += kCycle;
        std::this_thread::sleep_until(next);
    }
    vendor.wait_until([&](const auto& log) {
        return binary_arrivals(log[before]).size() == static_cast<std::size_t>(kChunks);
    });
    return latencies(written, binary_arrivals(vendor.connections()[before]));
}

// The channel's socket, noting when RecognitionStarted is read.
class StartWatch final : public macos::RealtimeSocket {
  public:
    // Takes over the inner socket but only borrows the time point, which must outlive this object.
    StartWatch(std::unique_ptr<macos::RealtimeSocket> inner, SteadyClock::time_point& started)
        : inner_(std::move(inner)), started_(started) {}
    Result<speech_socket::WsMessage, speech_socket::WsError> read() override {
        auto message = inner_->read();
        // The time is taken once the inner read has returned, so it marks receipt by the client,
        // not sending by the vendor. Errors and other messages pass through unchanged.
        if (message && message.value().data.find("RecognitionStarted") != std::string::npos)
            started_ = SteadyClock::now();
        return message;
    }
    Result<void, speech_socket::WsError> send_text(std::string_view text) override {
        return inner_->send_text(text);
    }
    Result<void, speech_socket::WsError> send_binary(std::string_view bytes) override {
        return inner_->send_binary(bytes);
    }
    void close() override { inner_->close(); }
    Result<void, std::string> set_read_timeout(speech_socket::Millis timeout) override {
        return inner_->set_read_timeout(timeout);
    }

  private:
    std::unique_ptr<macos::RealtimeSocket> inner_;
    SteadyClock::time_point& started_;
};

struct WorkerBench {
    testing::ServiceStandIn service;
    testing::SpeechmaticsStandIn& vendor;
    // Initialised from service, so it must stay declared after it: members are built in the order
    // of declaration.
    std::string token = service.tokens().sign_in(testing::test_account("a1")).access_token;
    std::string path;

    HttpRequest post(const std::string& url, std::string body) {
        auto request = json_post_request(url, std::move(body));
        request.headers.push_back({"Authorization", "Bearer " + token});
        return request;
    }

    // Gets a session from the service ahead of a run and returns the raw answer body, or an empty
    // string if the request failed. Callers do this before run, which keeps the request out of the
    // measured time.
    std::string prepare(HttpClient& client) {
        const auto answer = client.send(
            post(desktop_auth::built_in_service_origin() + testing::kSpeechmaticsPreparationsPath,
                 macos::speechmatics_realtime_session_body("en", {}, std::nullopt).dump()));
        return answer ? answer.value().body : "";
    }

    // Milliseconds from the worker's start to RecognitionStarted read.
    double run(HttpClient& client, std::optional<std::string> prepared) {
        SteadyClock::time_point started{};
        macos::SpeechmaticsWorkerSeams seams;
        seams.owner_is_current = [](const auto&) { return true; };
        // These credentials only satisfy the worker. The send seam below ignores them and attaches
        // the bench's own bearer token.
        seams.credentials = [] {
            return Result<macos::NativeCredentials, dictation_state::Coded>(
                macos::NativeCredentials{std::nullopt, "account-1"});
        };
        seams.send = [&](const macos::NativeCredentials&,
                         const desktop_auth::NativeRequestBuilder& builder)
            -> Result<desktop_auth::NativeHttpResponse, desktop_auth::Error> {
            // The worker's builder makes the request for this run's client, so a fresh client in a
            // cold run also pays for its own connection to the service.
            auto request = builder(client).value();
            request.headers.push_back({"Authorization", "Bearer " + token});
            auto answer = client.send(request);
            if (!answer) return make_err(desktop_auth::Error::make("network", "unreachable"));
            return desktop_auth::NativeHttpResponse{answer.value().status, answer.value().body};
        };
        // A value gives the worker its session at once; nullopt, as in the cold runs, makes it ask
        // the service through the send seam within the measured time.
        seams.take_prepared = [&] { return prepared; };
        seams.keyterms = [] { return std::vector<std::string>{}; };
        seams.output_locale = [] { return std::optional<std::string>(); };
        // The clock's tick count gives each run a key of its own, so a run is not taken for a
        // repeat of an earlier one.
        seams.idempotency_key =
            "bench-" + std::to_string(SteadyClock::now().time_since_epoch().count());
        seams.channel.owner_is_current = seams.owner_is_current;
        // Opens the real socket within the measured time, then wraps it in StartWatch, which
        // writes to started when the answer is read.
        seams.channel.connect = [&](const std::string& url, const std::string& id,
                                    const std::string& channel)
            -> Result<std::unique_ptr<macos::RealtimeSocket>, std::string> {
            auto socket = speech_socket::connect(url, id, channel);
            if (!socket) return make_err(std::move(socket).error());
            return std::unique_ptr<macos::RealtimeSocket>(std::make_unique<StartWatch>(
                macos::managed_realtime_socket(std::move(socket).value()), started));
        };
        // Stop is set from the outset and the file holds only a header, as the run is about the
        // start and has no audio to stream.
        auto stop = std::make_shared<std::atomic<bool>>(true);
        const auto begin = SteadyClock::now();
        auto result = macos::run_speechmatics_realtime_with(
            {}, desktop_auth::built_in_service_origin(), "en", path, stop, seams);
        if (!result) std::fprintf(stderr, "worker failed: %s\n", result.error().c_str());
        // Ends at the time StartWatch noted, not at the worker's return, so winding the session
        // down is not counted.
        return ms_between(begin, started);
    }
};

// (b) floor: TCP, resumed TLS, upgrade and StartRecognition round trip.
class BareClient {
  public:
    BareClient(const std::string& ca_pem, std::uint16_t port) : port_(port) {
        tls_.add_certificate_authority(boost::asio::buffer(ca_pem));
        tls_.set_verify_mode(boost::asio::ssl::verify_peer);
    }
    ~BareClient() {
        if (session_) SSL_SESSION_free(session_);
    }
    double round_trip() {
        namespace beast = boost::beast;
        // Context and stream are new on each call, so TCP, TLS and the upgrade are all done again.
        // Only the TLS context and the saved session carry over.
        boost::asio::io_context io;
        beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, tls_);
        SSL* ssl = ws.next_layer().native_handle();
        const auto begin = SteadyClock::now();
        SSL_set_tlsext_host_name(ssl, kHost);
        ws.next_layer().set_verify_callback(boost::asio::ssl::host_name_verification(kHost));
        // Must come before the handshake to be offered for resumption. The first call has no
        // session yet and does a full handshake.
        if (session_) SSL_set_session(ssl, session_);
        beast::get_lowest_layer(ws).connect(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
        ws.next_layer().handshake(boost::asio::ssl::stream_base::client);
        ws.handshake(kHost, "/v2?jwt=tok");
        ws.text(true);
        ws.write(boost::asio::buffer(std::string(kStart)));
        beast::flat_buffer answer;
        ws.read(answer);
        const double spent = ms_between(begin, SteadyClock::now());
        resumed_ += SSL_session_reused(ssl) ? 1 : 0;
        // Drops the reference from the last round before the pointer is replaced. SSL_get1_session
        // returns a counted reference that outlives the stream. It is taken after the read because
        // in TLS 1.3 tickets arrive only after the handshake.
        if (session_) SSL_SESSION_free(session_);
        session_ = SSL_get1_session(ssl);
        beast::error_code ignored;
        // The time is already taken, so a failed close changes nothing in the result.
        ws.close(beast::websocket::close_code::normal, ignored);
        return spent;
    }
    int resumed() const { return resumed_; }

  private:
    boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_client};
    std::uint16_t port_;
    SSL_SESSION* session_ = nullptr;
    int resumed_ = 0;
};

}  // namespace

int main() {
    testing::TempDir dir;
    ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
    testing::SpeechmaticsStandIn vendor;
    vendor.set_default_script(testing::SpeechmaticsStandIn::transcribing("hello world"));

    {
        // Declared before the scope that installs it, so it is destroyed after that scope has
        // ended. The block keeps this state out of part (b).
        speech_socket::SocketState state(socket_options(vendor));
        speech_socket::ScopedSocketState installed(state);
        const Spread channel = spread(feed_through_channel(vendor, dir / "feed.wav"));
        const Spread floor = spread(feed_floor(vendor));
        std::printf(
            "(a) feed, %d chunks of 40 ms (ms): channel p50 %.2f p95 %.2f max %.2f; "
            "floor p50 %.2f p95 %.2f max %.2f\n",
            kChunks, channel.p50, channel.p95, channel.max, floor.p50, floor.p95, floor.max);
        std::printf("    p95 - floor p95 = %.2f ms (target <= 40 ms): %s\n",
                    channel.p95 - floor.p95, channel.p95 - floor.p95 <= 40.0 ? "met" : "missed");
    }

    WorkerBench bench{.vendor = vendor};
    bench.path = dir / "start.wav";
    write_header(bench.path);
    // Lives across all the runs but is installed only for the warm ones, so its DNS and TLS caches
    // last from run to run while cold runs do not touch them.
    speech_socket::SocketState warm_state(socket_options(vendor));
    auto warm_client =
        HttpClient::create({bench.service.connect_to(), bench.service.ca_pem()}).value();
    BareClient bare(vendor.ca_pem(), vendor.port());
    {
        // Warm up the warm state: DNS cached, a TLS session kept.
        speech_socket::ScopedSocketState installed(warm_state);
        (void)bench.run(*warm_client, bench.prepare(*warm_client));
        (void)bare.round_trip();
    }
    std::vector<double> warm, cold, floor;
    for (int i = 0; i < kRuns; ++i) {
        {
            // Each warm run gets its own prepared session, fetched before run starts its clock.
            const std::string prepared = bench.prepare(*warm_client);
            speech_socket::ScopedSocketState installed(warm_state);
            warm.push_back(bench.run(*warm_client, prepared));
        }
        {
            // State and client are built anew for each cold run, so nothing is cached. Building
            // them happens before run takes its start time and is not counted.
            speech_socket::SocketState fresh(socket_options(vendor));
            speech_socket::ScopedSocketState installed(fresh);
            auto client =
                HttpClient::create({bench.service.connect_to(), bench.service.ca_pem()}).value();
            cold.push_back(bench.run(*client, std::nullopt));
        }
        // Taking one sample of each kind per turn spreads any drift of the machine over all three
        // series.
        floor.push_back(bare.round_trip());
    }
    const double w = bench::median(warm), c = bench::median(cold), f = bench::median(floor);
    std::printf(
        "(b) worker start to RecognitionStarted, medians of %d (ms): warm %.2f, cold "
        "%.2f, floor %.2f (%d of %d floor handshakes resumed)\n",
        kRuns, w, c, f, bare.resumed(), kRuns);
    // With warm 3 ms and floor 2 ms the ratio is 1.50 and the target is met. The verdicts are only
    // printed: a missed target still exits with 0.
    std::printf("    warm/floor %.2f (target <= 2): %s; warm below cold: %s; cold/floor %.2f\n",
                w / f, w / f <= 2.0 ? "met" : "missed", w < c ? "yes" : "no", c / f);
    return 0;
}
