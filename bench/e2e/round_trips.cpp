// The floor of the Fn-up benchmark: the network round trips a dictation waits
// for after Fn up, made by a bare client against the same development service:
//   speechmatics            the batch upload of the recording and its answer
//                           (the request only; the form is built untimed);
//   speechmatics_streaming  EndOfStream to EndOfTranscript on a socket that
//                           has started recognition and carried the audio;
//   deepgram_streaming      CloseStream to Metadata likewise.
// One warm-up trip first (the connection and TLS session the application
// keeps warm too), then COUNT timed trips, one duration in ms a line.
//
// usage: e2e_round_trips KIND COUNT AUDIO_WAV
// with the service's QUENDLE_CONNECT_TO and QUENDLE_EXTRA_CA_FILE, and
// QUENDLE_BENCH_TOKEN the signed-in account's access token.

#include <boost/url/parse.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/http_client.h"
#include "common/network_config.h"
#include "config/settings.h"
#include "macos/finishing/batch_transcription.h"
#include "speech_socket/direct.h"
#include "speech_socket/speech_socket.h"
#include "speech_socket/state.h"

namespace {

using namespace quendle;
using SteadyClock = std::chrono::steady_clock;
using Trip = std::function<Result<double, std::string>()>;

constexpr char kServiceBase[] = "https://api.quendle.com";
constexpr char kSpeechmaticsUrl[] = "wss://eu2.rt.speechmatics.com/v2";
constexpr char kDeepgramUrl[] =
    "wss://api.deepgram.com/v1/listen?encoding=linear16&sample_rate=16000&channels=1";
// 16,000 samples a second, 2 bytes each, for 0.04 s make 1,280 bytes. The Deepgram URL and the
// StartRecognition message declare the same rate and sample size, so all three must change
// together.
constexpr std::size_t kPacket = 1280;  // 40 ms of 16 kHz 16-bit mono
// The samples are taken to start at byte 44 and the header is never parsed, so the recording must
// be a WAV with the plain header and no extra chunks.
constexpr std::size_t kWavHeader = 44;

// An unset variable reads as an empty one, because a std::string must not be built from a null
// pointer.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

double ms_since(SteadyClock::time_point from) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - from).count();
}

// The batch upload, as the application builds it, with the account's token.
Trip batch_trip(HttpClient& client, const std::string& audio, const std::string& token) {
    // The path and token are copied into the trip, but the client is held by reference and must
    // outlive it.
    return [&client, audio, token]() -> Result<double, std::string> {
        static int counter = 0;
        macos::BatchUpload upload;
        upload.audio_path = audio;
        upload.provider = config::DictationProvider::speechmatics;
        upload.language = "English";
        upload.url = macos::native_transcription_url(kServiceBase, upload.provider);
        // The counter is static, so it goes on across calls, and the process id sets one run apart
        // from another: process 4210 sends bench-floor-4210-1 for the warm-up, then
        // bench-floor-4210-2. A repeated key would mark the upload as a retry of an earlier one.
        upload.idempotency_key =
            "bench-floor-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        upload.output_locale = [] { return std::optional<std::string>(); };
        auto request = macos::build_batch_transcription_request(upload)(client);
        if (!request) return make_err("the form: " + request.error());
        request.value().headers.push_back({"Authorization", "Bearer " + token});
        const auto begin = SteadyClock::now();
        auto answer = client.send(request.value());
        // Taken before the answer is checked, so that building an error text never counts.
        const double spent = ms_since(begin);
        if (!answer) return make_err("the upload: " + answer.error().reason);
        if (answer.value().status != 200)
            return make_err("the upload answered " + std::to_string(answer.value().status) + ": " +
                            answer.value().body);
        return spent;
    };
}

// Sends the recording's samples in 40 ms packets, then waits out whatever the
// vendor says about them.
Result<void, std::string> stream_audio(speech_socket::WebSocket& socket, const std::string& wav) {
    // Packets go out without pacing. substr clips the last one to what is left, so it may be
    // shorter than 40 ms.
    for (std::size_t at = kWavHeader; at < wav.size(); at += kPacket) {
        if (!socket.send_binary(std::string_view(wav).substr(at, kPacket)))
            return make_err(std::string("sending audio failed"));
    }
    // The short timeout makes the loop below end once a read brings nothing for 100 ms. Messages
    // about the audio are thrown away here, so that they are not read on the timed path. The
    // longer timeout set afterwards gives the closing answer time to arrive.
    socket.set_read_timeout(speech_socket::Millis(100));
    while (socket.read()) {
    }
    socket.set_read_timeout(speech_socket::Millis(10'000));
    return {};
}

// Sends `end` and reads until a message holding `last` (or the close).
Result<double, std::string> until(speech_socket::WebSocket& socket, const std::string& end,
                                  const std::string& last) {
    // The clock starts before the send, so writing the closing message is part of the trip.
    const auto begin = SteadyClock::now();
    if (!socket.send_text(end)) return make_err("sending " + end + " failed");
    for (;;) {
        auto message = socket.read();
        if (!message)
            return make_err("no " + last + ": " + speech_socket::safe_error(message.error()));
        // The search is case-sensitive and callers pass the name with its quotes: "Metadata" does
        // not match a lower-case "metadata" key in an earlier message.
        if (message.value().close_code || message.value().data.find(last) != std::string::npos)
            return ms_since(begin);
    }
}

// Each call opens its own socket. Connecting, starting recognition and sending the audio are
// untimed; the duration comes from until alone.
Trip speechmatics_trip(const std::string& wav) {
    return [wav]() -> Result<double, std::string> {
        auto managed = speech_socket::connect(kSpeechmaticsUrl, "bench-floor", "floor");
        if (!managed) return make_err("connect: " + managed.error());
        auto& socket = managed.value().socket();
        if (!socket.send_text(
                R"({"message":"StartRecognition","audio_format":{"type":"raw","encoding":"pcm_s16le","sample_rate":16000},"transcription_config":{"language":"en"}})"))
            return make_err(std::string("StartRecognition failed"));
        // Audio waits for RecognitionStarted; other messages before it are skipped.
        for (;;) {
            auto message = socket.read();
            if (!message) return make_err(std::string("no RecognitionStarted"));
            if (message.value().data.find("RecognitionStarted") != std::string::npos) break;
        }
        if (auto sent = stream_audio(socket, wav); !sent) return make_err(sent.error());
        // Rounds up to match the packets stream_audio sent. A 3,244-byte file holds 3,200 bytes of
        // samples: (3,200 + 1,279) / 1,280 gives 3, the last packet being 640 bytes.
        const std::size_t packets = (wav.size() - kWavHeader + kPacket - 1) / kPacket;
        return until(socket,
                     R"({"message":"EndOfStream","last_seq_no":)" + std::to_string(packets) + "}",
                     "\"EndOfTranscript\"");
    };
}

Trip deepgram_trip(const std::string& wav) {
    return [wav]() -> Result<double, std::string> {
        auto url = boost::urls::parse_uri(kDeepgramUrl);
        auto socket =
            speech_socket::connect_direct(url.value(), {{"Authorization", "Token floor"}});
        if (!socket) return make_err("connect: " + socket.error());
        if (auto sent = stream_audio(socket.value(), wav); !sent) return make_err(sent.error());
        auto spent = until(socket.value(), R"({"type":"CloseStream"})", "\"Metadata\"");
        // The duration is already in spent, so closing adds nothing to it.
        socket.value().close_within(speech_socket::Millis(150));
        return spent;
    };
}

}  // namespace

// Durations alone go to stdout and messages to stderr. Bad arguments or settings exit with 2, a
// failed client or trip with 1.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: e2e_round_trips KIND COUNT AUDIO_WAV\n");
        return 2;
    }
    const std::string kind = argv[1];
    const int count = std::atoi(argv[2]);
    const std::string audio = argv[3];

    auto connect_to = parse_connect_to(env("QUENDLE_CONNECT_TO"));
    auto ca = read_extra_ca_file(env("QUENDLE_EXTRA_CA_FILE"));
    if (!connect_to || !ca) {
        std::fprintf(stderr,
                     "e2e_round_trips: the service's QUENDLE_CONNECT_TO and "
                     "QUENDLE_EXTRA_CA_FILE are needed\n");
        return 2;
    }
    HttpClientOptions http;
    // The HTTP client takes the mappings as text and the socket resolver takes the parsed entries.
    // Both come from one list, so uploads and sockets follow the same mappings.
    for (const auto& entry : connect_to.value())
        http.connect_to.push_back(entry.host + ":" + std::to_string(entry.port) + ":" +
                                  entry.address + ":" + std::to_string(entry.address_port));
    http.extra_ca_pem = ca.value();
    auto client = HttpClient::create(http);
    if (!client) {
        std::fprintf(stderr, "e2e_round_trips: %s\n", client.error().c_str());
        return 1;
    }
    speech_socket::SocketStateOptions options;
    options.resolver = speech_socket::system_resolver(connect_to.value());
    options.extra_ca_pem = ca.value();
    options.diagnostics = nullptr;
    speech_socket::SocketState state(options);
    // Declared after state, so it is destroyed first.
    speech_socket::ScopedSocketState installed(state);

    // Read once, before any trip, so that no streaming trip touches the disk.
    const std::string wav = file_text(audio);
    Trip trip;
    if (kind == "speechmatics")
        trip = batch_trip(*client.value(), audio, env("QUENDLE_BENCH_TOKEN"));
    else if (kind == "speechmatics_streaming")
        trip = speechmatics_trip(wav);
    else if (kind == "deepgram_streaming")
        trip = deepgram_trip(wav);
    else {
        std::fprintf(stderr, "e2e_round_trips: unknown kind %s\n", kind.c_str());
        return 2;
    }
    // Trip 0 is the warm-up and is not printed: a COUNT of 3 makes four trips and three lines. The
    // first failure ends the run, leaving the lines already printed.
    for (int i = 0; i <= count; ++i) {
        auto spent = trip();
        if (!spent) {
            std::fprintf(stderr, "e2e_round_trips: %s\n", spent.error().c_str());
            return 1;
        }
        if (i > 0) std::printf("%.3f\n", spent.value());
    }
    return 0;
}
