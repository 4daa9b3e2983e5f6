// A stopped dictation until its text sits in the simulated field, batch
// provider, against the service stand-in in process:
//   stop → text in field, polish off   the stop effect until the field holds the
//                                      transcript: recorder stop, M4A check,
//                                      upload, pending-result saves, insertion
//   stop → text in field, polish on    the same with the "thinking" publish and
//                                      the polish request
//   floor                              the same round trips from one bare libcurl
//                                      handle that keeps its connection: the same
//                                      multipart upload, then (polish on) the same
//                                      polish POST
// Prescribed waits (recorder, insertion polls, resends) run on a virtual clock
// that the measuring loop advances instead of sleeping. Medians of alternating
// runs. Target: median, less the pending-result saves, at most 1.3 x the floor
// + 5 ms. The pending-result save (a file and a directory fsync) is measured
// apart, and so is the rest of the own work: store reads and log writes.

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop_auth/stored_session.h"
#include "dictation_state/delivery.h"
#include "dictation_state/pending_results.h"
#include "macos/finishing/finishing_world.h"
#include "macos/session/owner_credentials.h"
#include "speech_diagnostics/log.h"
#include "timing.h"

namespace {

using namespace quendle;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int kRuns = 31;

double micros_since(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
}

struct World : macos::testing::FinishingWorld {
    World() {
        client.service.transcription().set_polished_text("Hello there.");
        // The meter would wait on virtual time that only the loop moves.
        spawner.inner.refuse("quendle-dictation-meter");
    }

    // One dictation from its stop until the field holds `expected`; false when
    // it never got there.
    bool stop_until_inserted(const std::string& expected, double& micros) {
        platform.edit_field(field, {"", {0, 0}});
        // Unacknowledged results would fill the history's 32 places.
        dictation_state::PENDING_RESULTS().with([](dictation_state::PendingResults& p) { p = {}; });
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(temp / "data", ec), end;
             !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().find(".native-pending.") != std::string::npos)
                std::filesystem::remove(it->path(), ec);
        }
        if (!platform.play_file(temp / "tone.wav")) return false;
        press();
        if (!reaches("recording")) return false;
        clock.advance(1500ms);
        const auto start = SteadyClock::now();
        if (!macos::finish_native_dictation(app, std::nullopt, control)) return false;
        const auto give_up = start + 20s;
        while (field_text() != expected) {
            if (SteadyClock::now() > give_up) {
                const auto last = last_state();
                std::fprintf(stderr, "finishing_bench: the field holds \"%s\"; last state %s\n",
                             field_text().c_str(), last ? last->dump().c_str() : "none");
                return false;
            }
            if (clock.sleeping() > 0) clock.advance(macos::kMeterPeriod);
        }
        micros = micros_since(start);
        return macos::testing::eventually([&] {
            if (clock.sleeping() > 0) clock.advance(macos::kMeterPeriod);
            return spawner.running() == 0;
        });
    }
};

// The floor's client: one handle, its connection kept between requests.
struct Floor {
    explicit Floor(World& w, std::string audio) : audio_(std::move(audio)) {
        curl_ = curl_easy_init();
        for (const auto& entry : w.client.service.connect_to())
            connect_to_ = curl_slist_append(connect_to_, entry.c_str());
        curl_blob ca{const_cast<char*>(w.client.service.ca_pem().data()),
                     w.client.service.ca_pem().size(), CURL_BLOB_COPY};
        curl_easy_setopt(curl_, CURLOPT_CAINFO_BLOB, &ca);
        curl_easy_setopt(curl_, CURLOPT_CONNECT_TO, connect_to_);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Floor::sink);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
        origin_ = desktop_auth::built_in_service_origin();
        token_ = "Authorization: Bearer " + w.client.stored()->access_token;
    }
    ~Floor() {
        curl_slist_free_all(connect_to_);
        curl_easy_cleanup(curl_);
    }

    bool upload() {
        curl_mime* form = curl_mime_init(curl_);
        curl_mimepart* file = curl_mime_addpart(form);
        curl_mime_name(file, "file");
        curl_mime_data(file, audio_.data(), audio_.size());
        curl_mime_filename(file, "dictation.m4a");
        curl_mime_type(file, "audio/mp4");
        curl_mimepart* language = curl_mime_addpart(form);
        curl_mime_name(language, "language");
        curl_mime_data(language, "auto", CURL_ZERO_TERMINATED);
        const std::string key = "Idempotency-Key: " + next_key();
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, token_.c_str());
        headers = curl_slist_append(headers, key.c_str());
        headers = curl_slist_append(headers, "Accept: application/json");
        headers = curl_slist_append(headers, "Expect:");
        const std::string url = origin_ + testing::kSpeechmaticsBatchPath;
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl_, CURLOPT_MIMEPOST, form);
        const bool ok = perform();
        curl_easy_setopt(curl_, CURLOPT_MIMEPOST, nullptr);
        curl_slist_free_all(headers);
        curl_mime_free(form);
        return ok;
    }
    bool polish() {
        const std::string body =
            R"({"style":"concise","text":"hello there","transcription_id":"tr_floor"})";
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, token_.c_str());
        headers = curl_slist_append(headers, "Content-Type: application/json");
        headers = curl_slist_append(headers, "Accept: application/json");
        const std::string url = origin_ + testing::kPolishPath;
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
        const bool ok = perform();
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        curl_slist_free_all(headers);
        return ok;
    }

  private:
    static size_t sink(char* data, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
    }
    bool perform() {
        body_.clear();
        long status = 0;
        if (curl_easy_perform(curl_) != CURLE_OK) return false;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        return status == 200;
    }
    std::string next_key() {
        char key[33];
        std::snprintf(key, sizeof key, "%032x", ++count_);
        return key;
    }

    CURL* curl_ = nullptr;
    curl_slist* connect_to_ = nullptr;
    std::string audio_, body_, origin_, token_;
    unsigned count_ = 0;
};

// The own work measured apart, in microseconds per call.
struct OwnWork {
    double pending_save;
    double credentials_read;
    double diagnostics_write;
};

OwnWork own_work(World& w) {
    dictation_state::PendingResult record;
    record.local_scope_id = w.scope;
    record.producer_id = "bench";
    record.session_id = 1;
    record.result_id = "tr_bench";
    record.final = true;
    record.mode = "dictation";
    record.transcript = "hello there";
    const dictation_state::CapturedOwner owner{w.scope, testing::kServerId,
                                               dictation_state::auth_epoch()};
    std::vector<double> save, read, log;
    for (int i = 0; i < kRuns; ++i) {
        ++record.revision;
        auto start = SteadyClock::now();
        (void)dictation_state::persist_pending(w.app, testing::kServerId, record);
        save.push_back(micros_since(start));
        start = SteadyClock::now();
        (void)macos::native_credentials(w.app, owner);
        read.push_back(micros_since(start));
        start = SteadyClock::now();
        speech_diagnostics::emit("1", "bench", SortedJson{{"transcription_id", "tr_bench"}});
        log.push_back(micros_since(start));
    }
    return {bench::median(save), bench::median(read), bench::median(log)};
}

int fail(const char* what) {
    std::fprintf(stderr, "finishing_bench: %s did not complete\n", what);
    return 1;
}

}  // namespace

int main() {
    auto* world = new World();
    double micros = 0;
    // One run first, unmeasured: threads, codecs, the connection warm up; its
    // upload is the floor's payload.
    if (!world->stop_until_inserted("hello there", micros)) return fail("the first dictation");
    const auto first = world->client.service.requests(testing::kSpeechmaticsBatchPath);
    const auto parts = testing::parse_multipart(first.back());
    if (!parts || parts->empty()) {
        std::fprintf(stderr, "finishing_bench: the upload was no multipart form\n");
        return 1;
    }
    Floor floor(*world, (*parts)[0].bytes);
    (void)floor.upload();
    (void)floor.polish();

    const std::size_t handshakes = world->client.service.tls_handshakes();
    std::vector<double> off, on, floor_off, floor_on;
    for (int i = 0; i < kRuns; ++i) {
        (void)polish::update(false, "standard");
        if (!world->stop_until_inserted("hello there", micros)) return fail("a dictation");
        off.push_back(micros);
        auto start = SteadyClock::now();
        if (!floor.upload()) return fail("the floor's upload");
        floor_off.push_back(micros_since(start));

        (void)polish::update(true, "concise");
        if (!world->stop_until_inserted("Hello there.", micros))
            return fail("a polished dictation");
        on.push_back(micros);
        start = SteadyClock::now();
        if (!floor.upload() || !floor.polish()) return fail("the floor's upload and polish");
        floor_on.push_back(micros_since(start));
    }
    // The floor keeps its one connection; what is left are the dictations'.
    const double handshakes_per_pair =
        static_cast<double>(world->client.service.tls_handshakes() - handshakes) / kRuns;
    const OwnWork own = own_work(*world);
    const double m_off = bench::median(off), f_off = bench::median(floor_off);
    const double m_on = bench::median(on), f_on = bench::median(floor_on);
    // A dictation saves its pending result at "result", and at "thinking" too
    // when it is polished.
    const double net_off = m_off - own.pending_save;
    const double net_on = m_on - 2 * own.pending_save;
    std::printf("medians of %d alternating runs:\n", kRuns);
    std::printf("  stop -> text in field, polish off  %9.1f us\n", m_off);
    std::printf("  floor: upload                      %9.1f us\n", f_off);
    std::printf(
        "  less one pending save              %9.1f us = %.2fx the floor (target <= 1.3x + 5 ms: "
        "%s)\n",
        net_off, net_off / f_off, net_off <= 1.3 * f_off + 5000 ? "met" : "missed");
    std::printf("  stop -> text in field, polish on   %9.1f us\n", m_on);
    std::printf("  floor: upload, polish              %9.1f us\n", f_on);
    std::printf(
        "  less two pending saves             %9.1f us = %.2fx the floor (target <= 1.3x + 5 ms: "
        "%s)\n",
        net_on, net_on / f_on, net_on <= 1.3 * f_on + 5000 ? "met" : "missed");
    std::printf("  TLS handshakes per pair of dictations %.1f\n", handshakes_per_pair);
    std::printf("own work, apart:\n");
    std::printf("  pending-result save                %9.1f us\n", own.pending_save);
    std::printf("  stored-session read (credentials)  %9.1f us\n", own.credentials_read);
    std::printf("  diagnostics log line               %9.1f us\n", own.diagnostics_write);
    return 0;
}
