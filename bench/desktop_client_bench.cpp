// The desktop client's cost per request against the stand-in service on
// loopback, in one run:
//   bare_libcurl        one libcurl easy handle reused for every request
//   http_layer          the shared client: pooled handle, limits, body cap, reading
//   authorized_request  the whole authorized request, whose extra cost is the
//                       read of the stored session (lock, key, decryption) that
//                       every request makes, since nothing is cached
//   stored_session_read that read alone
// Google Benchmark gives each its own figures; the summary at the end measures
// all four again on alternating batches, so that the load of a busy machine
// falls on each alike, and compares the http layer with the bare handle
// (target: at most 1.2 times its time) and the TLS handshakes each needed.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "desktop_auth/authorized_request.h"
#include "desktop_auth/client_state.h"
#include "desktop_auth/response.h"
#include "desktop_auth/session.h"
#include "support/desktop_client_harness.h"
#include "timing.h"

namespace {

using namespace quendle;
using bench::alternating_medians;

constexpr char kPath[] = "/quendle/v1/bench";

testing::DesktopClientHarness* harness;
desktop_auth::StoredDesktopSessionV2 stored;
std::map<std::string, std::pair<std::size_t, std::size_t>> handshakes;  // first seen, last seen

std::string url() {
    return desktop_auth::built_in_service_origin() + kPath;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One request of each kind; false when it failed.
bool bare_once() {
    static CURL* handle = [] {
        CURL* h = curl_easy_init();
        static const std::string target = url();
        static curl_slist* connect_to = nullptr;
        for (const auto& entry : harness->service.connect_to()) {
            connect_to = curl_slist_append(connect_to, entry.c_str());
        }
        static std::string ca = harness->service.ca_pem();
        curl_blob blob{ca.data(), ca.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_URL, target.c_str());
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
        return h;
    }();
    std::string body;
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    return curl_easy_perform(handle) == CURLE_OK && !body.empty();
}

bool layer_once() {
    static const HttpRequest request = [] {
        HttpRequest r;
        r.url = url();
        return r;
    }();
    auto answer = desktop_auth::http_client().value()->send(request);
    return answer && desktop_auth::read_response_text(std::move(answer.value())).ok();
}

bool authorized_once() {
    static const desktop_auth::NativeRequestBuilder builder =
        [](HttpClient&) -> Result<HttpRequest, std::string> {
        HttpRequest request;
        request.url = url();
        return request;
    };
    auto out = desktop_auth::send_authorized_request(
        testing::kServerId, std::nullopt, stored.local_scope_id, stored.session_id, builder);
    return out && out.value().status == 200;
}

bool store_read_once() {
    auto read = desktop_auth::read_session(testing::kServerId);
    return read && read.value();
}

void note_handshakes(const std::string& name, bool start) {
    const std::size_t now = harness->service.tls_handshakes();
    auto it = handshakes.try_emplace(name, now, now).first;
    if (!start) it->second.second = now;
}

template <bool (*Once)()>
void measure(benchmark::State& state, const char* name) {
    note_handshakes(name, true);
    for (auto _ : state) {
        if (!Once()) state.SkipWithError("request failed");
    }
    note_handshakes(name, false);
}

void bare_libcurl(benchmark::State& s) {
    measure<bare_once>(s, "bare_libcurl");
}
void http_layer(benchmark::State& s) {
    measure<layer_once>(s, "http_layer");
}
void authorized_request(benchmark::State& s) {
    measure<authorized_once>(s, "authorized_request");
}
void stored_session_read(benchmark::State& s) {
    measure<store_read_once>(s, "stored_session_read");
}

BENCHMARK(bare_libcurl)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(http_layer)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(authorized_request)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(stored_session_read)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

long handshakes_of(const char* name) {
    auto it = handshakes.find(name);
    return it == handshakes.end() ? 0 : static_cast<long>(it->second.second - it->second.first);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    harness = new testing::DesktopClientHarness();
    harness->service.handle(kPath, [](const testing::RecordedRequest&) {
        return testing::StandInResponse::data(
            Json{{"text", "The quick brown fox jumps over the lazy dog."}});
    });
    stored = harness->store_session();

    benchmark::RunSpecifiedBenchmarks();

    const auto m = alternating_medians({bare_once, layer_once, authorized_once, store_read_once});
    std::printf("\nmedians of alternating batches, per request (wall / sending thread's CPU):\n");
    std::printf("  bare libcurl handle  %7.1f us / %6.1f us\n", m[0].wall_us, m[0].cpu_us);
    std::printf(
        "  http layer           %7.1f us / %6.1f us  = %.2fx / %.2fx the bare handle (target <= "
        "1.20x)\n",
        m[1].wall_us, m[1].cpu_us, m[1].wall_us / m[0].wall_us, m[1].cpu_us / m[0].cpu_us);
    std::printf("  authorized request   %7.1f us / %6.1f us  = http layer + %.1f us / %.1f us\n",
                m[2].wall_us, m[2].cpu_us, m[2].wall_us - m[1].wall_us, m[2].cpu_us - m[1].cpu_us);
    std::printf(
        "  stored session read  %7.1f us / %6.1f us  (lock, key, decryption: in every authorized "
        "request)\n",
        m[3].wall_us, m[3].cpu_us);
    std::printf(
        "TLS handshakes: bare libcurl %ld, http layer %ld, authorized requests %ld (same client)\n",
        handshakes_of("bare_libcurl"), handshakes_of("http_layer"),
        handshakes_of("authorized_request"));
    std::fflush(stdout);
    benchmark::Shutdown();
    // The stand-in and the client live for the whole process; leave without
    // running their destructors while pooled connections are open.
    std::_Exit(0);
}
