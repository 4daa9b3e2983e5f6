// The Deepgram feed: how long audio the recorder wrote takes to reach the
// vendor while a dictation streams.
//   feed    a writer appends 40 ms chunks (1280 bytes) to a growing WAV file
//           as the recorder does, every 40 ms; the worker streams it to a
//           quiet Deepgram stand-in on loopback TLS. Latency of a chunk: its
//           write until the arrival of the frame that carries its last byte.
//   floor   the same 1280-byte frame written on an already-open socket to the
//           same stand-in, until its arrival.
// 1,000 chunks each. Target: the feed's p95 minus the floor's p95 at most two
// cycles (80 ms), as one 40 ms read wait and one 40 ms sleep pass per cycle.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "macos/realtime/deepgram_realtime.h"
#include "native_dictation/audio_file_writer.h"
#include "speech_socket/direct.h"
#include "speech_socket/state.h"
#include "support/realtime_vendors.h"
#include "support/temp_dir.h"

namespace {

using namespace quendle;
using SteadyClock = std::chrono::steady_clock;
using testing::RealtimeConnection;
using testing::RealtimeFrame;
using Connections = std::vector<RealtimeConnection>;

constexpr int kChunks = 1000;
constexpr std::size_t kChunkBytes = 1280;
constexpr auto kChunkPeriod = std::chrono::milliseconds(40);
constexpr char kHost[] = "api.deepgram.com";

struct Percentiles {
    double p50, p95, max;
};

Percentiles percentiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[static_cast<std::size_t>(q * (v.size() - 1))]; };
    return {at(0.50), at(0.95), v.back()};
}

double ms_between(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Per chunk: the arrival of the binary frame that completed it, less its write.
std::vector<double> chunk_latencies(const RealtimeConnection& connection,
                                    const std::vector<SteadyClock::time_point>& written) {
    std::vector<double> out;
    std::size_t received = 0;
    std::size_t chunk = 0;
    for (const auto& frame : connection.frames) {
        if (frame.kind != RealtimeFrame::Kind::binary) continue;
        received += frame.data.size();
        while (chunk < written.size() && (chunk + 1) * kChunkBytes <= received)
            out.push_back(ms_between(written[chunk++], frame.arrived));
    }
    return out;
}

void print(const char* name, const Percentiles& p) {
    std::printf("  %-6s p50 %7.2f ms   p95 %7.2f ms   max %7.2f ms\n", name, p.p50, p.p95, p.max);
}

}  // namespace

int main() {
    testing::DeepgramStandIn vendor;
    // Quiet while streaming (the default script answers only CloseStream).
    speech_socket::SocketStateOptions options;
    options.resolver =
        speech_socket::system_resolver({ConnectTo{kHost, 443, "127.0.0.1", vendor.port()}});
    options.extra_ca_pem = vendor.ca_pem();
    speech_socket::SocketState socket_state(options);
    speech_socket::ScopedSocketState installed(socket_state);

    testing::TempDir dir;
    const std::string path = dir / "recording.wav";
    auto stop = std::make_shared<std::atomic<bool>>(false);
    macos::DeepgramWorkerSeams seams;
    seams.owner_is_current = [](const dictation_state::CapturedOwner&) { return true; };
    seams.credentials = [] {
        return Result<macos::NativeCredentials, dictation_state::Coded>(
            macos::NativeCredentials{std::nullopt, "acct-1"});
    };
    seams.send = [](const macos::NativeCredentials&, const desktop_auth::NativeRequestBuilder&) {
        return Result<desktop_auth::NativeHttpResponse,
                      desktop_auth::Error>(desktop_auth::NativeHttpResponse{
            200,
            R"({"data":{"id":"tr_dg","realtime":{"url":"wss://api.deepgram.com/v1/listen","token":"dgt_1"}}})"});
    };
    seams.idempotency_key = "bench";

    // The feed.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const std::string header =
        qn::canonical_wav_header(16000, qn::kWavUnknownSize, qn::kWavUnknownSize);
    if (!fd.valid() || !write_all(fd.get(), header)) {
        std::fprintf(stderr, "deepgram_bench: the recording cannot be written\n");
        return 1;
    }
    Result<macos::NativeTranscription, std::string> outcome = make_err(std::string("not run"));
    std::thread worker([&] {
        outcome = macos::run_deepgram_realtime_with({"scope", "server", 0}, "https://svc.test",
                                                    path, stop, seams);
    });
    if (!vendor.wait_until([](const Connections& c) { return !c.empty() && c[0].upgraded; })) {
        std::fprintf(stderr, "deepgram_bench: the worker did not connect\n");
        stop->store(true);
        worker.join();
        return 1;
    }
    const std::string chunk(kChunkBytes, '\3');
    std::vector<SteadyClock::time_point> written;
    auto next = SteadyClock::now();
    for (int i = 0; i < kChunks; ++i) {
        std::this_thread::sleep_until(next);
        written.push_back(SteadyClock::now());
        if (!write_all(fd.get(), chunk)) {
            std::fprintf(stderr, "deepgram_bench: a chunk cannot be written\n");
            break;
        }
        next += kChunkPeriod;
    }
    const std::uint64_t total = written.size() * kChunkBytes;
    vendor.wait_until([&](const Connections& c) {
        std::uint64_t received = 0;
        for (const auto& f : c[0].frames)
            if (f.kind == RealtimeFrame::Kind::binary) received += f.data.size();
        return received >= total;
    });
    stop->store(true);
    worker.join();
    if (!outcome)
        std::fprintf(stderr, "deepgram_bench: the worker ended with %s\n", outcome.error().c_str());
    const auto feed = chunk_latencies(vendor.connections()[0], written);

    // The floor: the same frames on a socket that is already open.
    auto url = macos::deepgram_listen_url("wss://api.deepgram.com/v1/listen");
    auto socket = speech_socket::connect_direct(url.value(), {{"Authorization", "Bearer dgt_1"}});
    if (!socket) {
        std::fprintf(stderr, "deepgram_bench: the floor's socket: %s\n", socket.error().c_str());
        return 1;
    }
    std::vector<SteadyClock::time_point> sent;
    for (int i = 0; i < kChunks; ++i) {
        sent.push_back(SteadyClock::now());
        if (!socket.value().send_binary(chunk)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    vendor.wait_until(
        [&](const Connections& c) { return c.size() > 1 && c[1].frames.size() >= sent.size(); });
    const auto floor = chunk_latencies(vendor.connections()[1], sent);

    if (feed.size() != written.size() || floor.size() != sent.size()) {
        std::fprintf(stderr, "deepgram_bench: %zu of %zu chunks and %zu of %zu frames arrived\n",
                     feed.size(), written.size(), floor.size(), sent.size());
        return 1;
    }
    const Percentiles f = percentiles(feed);
    const Percentiles o = percentiles(floor);
    std::printf("Deepgram feed, %d chunks of %zu bytes every 40 ms, write -> arrival:\n", kChunks,
                kChunkBytes);
    print("feed", f);
    print("floor", o);
    const double over = f.p95 - o.p95;
    std::printf("  p95 over the floor %.2f ms = %.2f cycles of 40 ms (target <= 2)\n", over,
                over / 40.0);
    return 0;
}
