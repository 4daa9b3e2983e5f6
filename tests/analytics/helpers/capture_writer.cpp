// An application that dies after an event reached the disk: it opens usage
// analytics in the directory given, with upload settings but no upload, records
// "app_opened", waits until the state file holds it, prints the envelope's
// uuid as one line and waits to be killed.
//
//   analytics_capture_writer <analytics directory>

#include <unistd.h>

#include <cstdio>

#include "analytics/service/service.h"

using namespace quendle;
using namespace quendle::analytics;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    service::AnalyticsService::Seams seams;
    // Nothing may leave this process: the next one uploads.
    seams.upload = [](const transport::Config&, const std::vector<queue::Envelope>&,
                      AbandonSignal&) -> std::optional<transport::SendOutcome> {
        return std::nullopt;
    };
    auto config = transport::Config::checked("phc_testkey", transport::kUsHost, "development");
    auto svc = service::AnalyticsService::open(argv[1], config, seams);
    if (!svc->capture(Json{{"event", "app_opened"}, {"properties", Json::object()}}, std::nullopt))
        return 3;
    if (!svc->storage().wait(svc->storage().submitted())) return 4;
    const std::string uuid =
        svc->with_state([](service::State& s) { return s.queue.pending().front().uuid; });
    std::printf("%s\n", uuid.c_str());
    std::fflush(stdout);
    for (;;) ::pause();
}
