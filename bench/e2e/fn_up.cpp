// Stops the dictation in progress as the user does and times what follows:
// one Fn tap through the simulator's control socket, then the application's
// log read as it grows until the dictation's "textInsertionFinished" timing
// line appears. The line carries no absolute time, so it is timestamped here
// when it arrives. Prints one JSON line: "spanMs" (the tap's answer to the
// line's arrival), "stages" (every timing line's stage and totalMs since the
// application handled the stop).
//
// usage: e2e_fn_up LOG_FILE   (QUENDLE_SIM_SOCKET names the control socket)

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/json.h"
#include "sim/socket_client.h"

namespace {

using namespace quendle;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr char kTimingTag[] = "[dictation-timing] ";
constexpr char kLastStage[] = "textInsertionFinished";

int fail(const std::string& why) {
    std::printf("%s\n", dump_json(Json{{"error", why}}).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* socket = std::getenv("QUENDLE_SIM_SOCKET");
    if (argc != 2 || !socket) {
        std::fprintf(stderr, "usage: QUENDLE_SIM_SOCKET=PATH e2e_fn_up LOG_FILE\n");
        return 2;
    }
    std::ifstream log(argv[1], std::ios::binary);
    if (!log) return fail("cannot read the log");
    log.seekg(0, std::ios::end);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, argv[1], IN_MODIFY) < 0)
        return fail("cannot watch the log");

    auto tapped =
        sim::send_request(socket, Json{{"verb", "key"}, {"action", "tap"}, {"key", "fn"}});
    const auto fn_up = SteadyClock::now();
    if (!tapped) return fail("the Fn tap failed: " + tapped.error());

    Json stages = Json::array();
    std::string pending;
    const auto deadline = fn_up + kDeadline;
    while (SteadyClock::now() < deadline) {
        char buffer[8192];
        for (;;) {
            log.read(buffer, sizeof buffer);
            const auto got = log.gcount();
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
        }
        log.clear();  // at the end for now; the application writes more
        const auto arrived = SteadyClock::now();
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            const auto at = line.find(kTimingTag);
            if (at == std::string::npos) continue;
            const Json timing =
                Json::parse(line.substr(at + sizeof kTimingTag - 1), nullptr, false);
            if (!timing.is_object()) continue;
            stages.push_back({timing.value("stage", ""), timing.value("totalMs", 0)});
            if (timing.value("stage", "") != kLastStage) continue;
            const std::chrono::duration<double, std::milli> span = arrived - fn_up;
            std::printf("%s\n",
                        dump_json(Json{{"spanMs", span.count()}, {"stages", stages}}).c_str());
            return 0;
        }
        pollfd ready{watch, POLLIN, 0};
        (void)poll(&ready, 1, 100);
        char events[4096];
        while (read(watch, events, sizeof events) > 0) {
        }
    }
    return fail("no " + std::string(kLastStage) + " line within 30 s: " + dump_json(stages));
}
