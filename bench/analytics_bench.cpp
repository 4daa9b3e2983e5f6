// Usage analytics' costs, in one run, as medians:
//   1. capture on the caller's thread — validation, common properties, the
//      envelope, the queue, the snapshot built and handed to the writer —
//      against the floor of writing the same envelope's compact JSON and
//      appending it to a vector; with an empty queue (target at most 10x) and
//      a full one, 1000 envelopes and 10,000 keys (target at most 500x). The
//      writer is left idle between captures, outside the measurement.
//   2. one full-state write of about 2 MB, from submit until the writer has
//      renamed it into place, against a plain atomic write of the same bytes
//      (temporary file, write, fsync, rename): target at most 2x. Then how many
//      writes a burst of 100 captures causes, since snapshots coalesce.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <tuple>
#include <vector>

#include "analytics/contracts.h"
#include "analytics/queue.h"
#include "analytics/service/service.h"
#include "analytics/storage.h"
#include "common/encoding.h"
#include "support/analytics_stand_in.h"
#include "support/temp_dir.h"
#include "timing.h"

namespace {

using namespace quendle;
using namespace quendle::analytics;
using bench::median;
using bench::thread_cpu_us;
using Steady = std::chrono::steady_clock;

constexpr std::uint64_t kNow = 1'700'000'000'000;
const std::string kDistinct = "tamselflow:bench-account";
const std::string kInstallation = uuid_v4();
const std::string kBoot = uuid_v4();

double micros_since(Steady::time_point start) {
    return std::chrono::duration<double, std::micro>(Steady::now() - start).count();
}

Json page_event() {
    return Json{{"event", "onboarding_step_viewed"},
                {"properties", {{"step", "microphone_test"}, {"setup_kind", "initial"}}}};
}

// The envelope capture builds for a page event: the floor's input and the
// filling of a full queue.
queue::Envelope envelope_for(const Json& input) {
    SortedJson properties = SortedJson(input["properties"]);
    properties["schema_version"] = 1;
    properties["app_version"] = "0.1.13";
    properties["platform"] = "macos";
    properties["surface"] = "desktop";
    properties["environment"] = "production";
    properties["server_region"] = "tamselflow";
    properties["boot_id"] = kBoot;
    properties["installation_id"] = kInstallation;
    properties["is_authenticated"] = true;
    properties["$geoip_disable"] = true;
    properties["app_locale"] = "en";
    const std::string event = input["event"].get<std::string>();
    return queue::Envelope::create(kDistinct, event, std::move(properties), kNow,
                                   kDistinct + ":" + event + ":" + uuid_v4());
}

storage::Disk snapshot_of(const queue::Queue& q) {
    storage::Disk disk;
    disk.enabled = true;
    disk.events = q.stored();
    disk.seen = q.seen();
    disk.installation = kInstallation;
    return disk;
}

// A queue at its limits: 1000 envelopes of about 1.3 KB and 10,000 keys.
queue::Queue full_queue() {
    queue::Queue q;
    for (int i = 0; i < 10'000; ++i) {
        queue::Envelope e = envelope_for(page_event());
        if (i >= 9'000) e.properties["note"] = std::string(1'000, 'n');
        q.enqueue(std::move(e), kNow);
    }
    return q;
}

// Medians of wall time and of the measuring thread's own CPU time, which the
// load of a busy machine hardly moves.
struct Figures {
    double wall_us;
    double cpu_us;
};

class Samples {
  public:
    void start() {
        wall_start_ = Steady::now();
        cpu_start_ = thread_cpu_us();
    }
    void stop() {
        cpu_.push_back(thread_cpu_us() - cpu_start_);
        wall_.push_back(micros_since(wall_start_));
    }
    Figures medians() const { return {median(wall_), median(cpu_)}; }

  private:
    Steady::time_point wall_start_;
    double cpu_start_ = 0;
    std::vector<double> wall_, cpu_;
};

struct CaptureFigures {
    Figures capture;
    Figures floor;
};

// The service's own capture, on a queue set (outside the measurement) to
// empty before every round, or full throughout.
CaptureFigures measure_capture(bool full, service::AnalyticsService& service, int rounds) {
    const Json input = page_event();
    const queue::Queue base = full ? full_queue() : queue::Queue();
    service.with_state([&](service::State& s) { s.queue = base; });
    Samples capture_samples, floor_samples;
    std::vector<std::string> sink;
    for (int r = 0; r < rounds; ++r) {
        if (!full) service.with_state([&](service::State& s) { s.queue = base; });
        capture_samples.start();
        const bool accepted = service.capture(input, std::nullopt);
        capture_samples.stop();
        if (!accepted) std::fputs("capture refused\n", stderr);
        // The writer idles again before the next capture.
        (void)service.storage().wait(service.storage().submitted());

        const queue::Envelope envelope = envelope_for(input);
        floor_samples.start();
        sink.push_back(queue::compact_json(envelope).value());
        floor_samples.stop();
    }
    return {capture_samples.medians(), floor_samples.medians()};
}

bool plain_atomic_write(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".plain.tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main() {
    testing::TempDir dir;
    std::atomic<int> writes{0};
    std::atomic<double> last_write_us{0};  // the writer thread's own time in its last write
    storage::Storage::Seams seams;
    seams.write = [&](const std::string& path, const storage::Disk& disk) {
        ++writes;
        const auto start = Steady::now();
        auto outcome = storage::write_disk(path, disk);
        last_write_us = micros_since(start);
        return outcome;
    };
    auto writer = storage::Storage::create(dir / "events.json", seams);
    VirtualClock clock(kNow);
    service::AnalyticsService::Seams service_seams;
    service_seams.clock = &clock;
    service_seams.storage = seams;
    // Whatever the service uploads goes to a stand-in on loopback: a release
    // build reads no connect-to map from the environment, so the service's
    // own upload would reach the real host.
    testing::AnalyticsStandIn stand_in;
    service_seams.upload = [options = stand_in.client_options()](
                               const transport::Config& config,
                               const std::vector<queue::Envelope>& batch, AbandonSignal& abandon) {
        return transport::send(config, batch, options, &abandon);
    };
    auto svc = service::AnalyticsService::open(
        dir / "analytics",
        transport::Config::checked("phc_bench", transport::kUsHost, "production"), service_seams);
    (void)svc->bind_account("tamselflow", "bench-account", "bench-scope");

    const CaptureFigures empty = measure_capture(false, *svc, 201);
    const CaptureFigures full = measure_capture(true, *svc, 101);
    std::printf("1. capture on the caller's thread, medians (wall / the thread's CPU):\n");
    for (const auto& [name, f, target] :
         {std::tuple{"empty queue", empty, 10}, {"full queue ", full, 500}}) {
        std::printf(
            "   %s %8.1f / %8.1f us against a floor of %5.2f / %5.2f us = %6.1fx / %6.1fx "
            "(target <= %dx)\n",
            name, f.capture.wall_us, f.capture.cpu_us, f.floor.wall_us, f.floor.cpu_us,
            f.capture.wall_us / f.floor.wall_us, f.capture.cpu_us / f.floor.cpu_us, target);
    }

    const queue::Queue q = full_queue();
    const storage::Disk state = snapshot_of(q);
    const std::string bytes = storage::disk_json(state).value();
    Samples writer_samples, plain_samples;
    std::vector<double> in_writer;
    for (int round = 0; round < 21; ++round) {
        storage::Disk snapshot = state;  // built by the caller before the hand-over
        writer_samples.start();
        (void)writer->wait(writer->submit(std::move(snapshot)));
        writer_samples.stop();
        in_writer.push_back(last_write_us);

        plain_samples.start();
        if (!plain_atomic_write(dir / "plain.json", bytes))
            std::fputs("plain write failed\n", stderr);
        plain_samples.stop();
    }
    const double w = writer_samples.medians().wall_us, p = plain_samples.medians().wall_us;
    std::printf(
        "2. one full-state write of %.2f MB, submit to rename, median %.0f us against a\n"
        "   plain atomic write of the same bytes, %.0f us = %.2fx (target <= 2x); of it the\n"
        "   writer thread's own work (serialising, marker test, atomic write) %.0f us = %.2fx\n",
        static_cast<double>(bytes.size()) / 1e6, w, p, w / p, median(in_writer),
        median(in_writer) / p);

    svc->with_state([&](service::State& s) { s.queue = q; });
    const Json input = page_event();
    const int before = writes.load();
    for (int i = 0; i < 100; ++i) (void)svc->capture(input, std::nullopt);
    (void)svc->storage().wait(svc->storage().submitted());
    std::printf("   a burst of 100 captures on the full queue caused %d writes\n",
                writes.load() - before);
    std::printf("   uploads, all to the loopback stand-in: %zu\n", stand_in.batches().size());
    std::fflush(stdout);
    writer->stop();
    svc->storage().stop();
    return 0;
}
