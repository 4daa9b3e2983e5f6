// What the command path adds to reading an access token, in one run, with a
// fresh token (no refresh, no network):
//   direct     desktop_auth::get_valid_access_token on the calling thread: the
//              read of the stored session (lock, key, decryption)
//   page_call  the command "get_valid_access_token" as the main page calls it:
//              the hop to the event loop, the task on the asynchronous run
//              time, the work and its follow-up on a blocking worker, the reply
// Google Benchmark gives each its own figures; the summary at the end measures
// both again on alternating batches, so the load of a busy machine falls on
// each alike (target: the page call at most 1.3 times the direct read). It
// gives wall time and the CPU time of the whole process: on a busy machine
// each of the page call's four thread hand-overs waits for a free core, which
// wall time counts and CPU time does not.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/account_commands.h"
#include "app/lifecycle.h"
#include "config/app_config.h"
#include "desktop_auth/refresh.h"
#include "shell/headless/headless_app.h"
#include "support/desktop_client_harness.h"

namespace {

using namespace quendle;

testing::DesktopClientHarness* harness;
shell::headless::HeadlessApp* shell_app;
commands::CommandTable* table;
const Json kArgs = {{"serverId", testing::kServerId}};

bool direct_once() {
    return desktop_auth::get_valid_access_token(testing::kServerId).ok();
}

bool page_call_once() {
    auto out = shell_app->call("main", "get_valid_access_token", kArgs);
    return out.answered && out.ok;
}

template <bool (*Once)()>
void measure(benchmark::State& state) {
    for (auto _ : state) {
        if (!Once()) state.SkipWithError("the token read failed");
    }
}

void direct(benchmark::State& s) {
    measure<direct_once>(s);
}
void page_call(benchmark::State& s) {
    measure<page_call_once>(s);
}

BENCHMARK(direct)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(page_call)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

double process_cpu_us() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct Medians {
    double wall_us;
    double cpu_us;  // every thread of the process
};

// Each kind's median times per call over `rounds` rounds, each round running a
// batch of every kind in turn.
std::vector<Medians> alternating_medians(const std::vector<bool (*)()>& kinds, int rounds = 21,
                                         int batch = 100) {
    std::vector<std::vector<double>> wall(kinds.size()), cpu(kinds.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = process_cpu_us();
            for (int i = 0; i < batch; ++i) kinds[k]();
            cpu[k].push_back((process_cpu_us() - cpu_start) / batch);
            const std::chrono::duration<double, std::micro> spent =
                std::chrono::steady_clock::now() - start;
            wall[k].push_back(spent.count() / batch);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<Medians> out;
    for (std::size_t k = 0; k < kinds.size(); ++k) out.push_back({median(wall[k]), median(cpu[k])});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    harness = new testing::DesktopClientHarness();
    harness->store_session(testing::test_account("a1"), 24 * 3'600'000ull);
    table = new commands::CommandTable();
    app::register_account_commands(*table);
    shell::Hooks hooks;
    hooks.dispatch = [](shell::App& a, shell::CommandCall& call) {
        return table->dispatch(a, call);
    };
    shell_app = new shell::headless::HeadlessApp(hooks);
    if (!shell_app->start(config::main_window_config()) || !direct_once() || !page_call_once()) {
        std::fprintf(stderr, "the token cannot be read\n");
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();

    const auto m = alternating_medians({direct_once, page_call_once});
    std::printf("\nmedians of alternating batches, per call (wall / process CPU):\n");
    std::printf("  direct read   %7.1f us / %6.1f us\n", m[0].wall_us, m[0].cpu_us);
    std::printf(
        "  page call     %7.1f us / %6.1f us  = %.2fx / %.2fx the direct read (target <= "
        "1.30x)\n",
        m[1].wall_us, m[1].cpu_us, m[1].wall_us / m[0].wall_us, m[1].cpu_us / m[0].cpu_us);
    std::fflush(stdout);
    benchmark::Shutdown();
    // The shell's threads and the stand-in live for the whole process; leave
    // without running their destructors.
    std::_Exit(0);
}
