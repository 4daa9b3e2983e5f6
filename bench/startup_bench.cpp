// Start-up, side by side: Quendle (bin/quendle, as a user starts it) against
// the floor of this design (bin/startup_floor, a bare GTK window with one
// WebKitGTK view loading an empty page from a custom scheme). Each repetition
// starts a fresh process and measures the time from just before it is
// spawned until it is ready, and its resident memory (VmRSS) at that moment,
// of the process itself ("rss") and of all its processes, WebKit's helpers
// included ("rss_all"). The floor is ready when its page finished loading
// (it says so on a descriptor); Quendle when its main page has rendered for
// the first time: the page marks that moment (performance.mark), and the
// benchmark reads the mark through quendle-sim page, which only development
// builds answer (run it from a devopt build, as scripts/bench.sh does).
// Needs a display and a session bus: scripts/bench.sh provides both under
// Xvfb when the machine has none.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "sim/cli.h"

extern char** environ;

namespace {

struct Sample {
    double seconds;
    double rss_mib;
    double rss_all_mib;
};

std::map<std::string, std::vector<Sample>>& samples() {
    static auto* all = new std::map<std::string, std::vector<Sample>>();
    return *all;
}

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::string bin_dir() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return path.substr(0, path.rfind('/'));
}

// The resident memory of every process in the group, in KiB.
long group_resident_kib(pid_t group) {
    long total = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat_line;
        std::getline(stat, stat_line);
        // Fields after the command name: state, ppid, pgrp.
        auto close = stat_line.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int ppid, pgrp;
        if (std::sscanf(stat_line.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3 ||
            pgrp != group) {
            continue;
        }
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) total += std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    ::closedir(proc);
    return total;
}

void end_group(pid_t group) {
    ::kill(-group, SIGKILL);
    while (::waitpid(-group, nullptr, 0) > 0) {
    }
    // WebKit's helpers are our grandchildren: wait until the whole group is gone.
    for (int i = 0; i < 500 && ::kill(-group, 0) == 0; ++i) ::usleep(10000);
}

// A killed instance leaves the bus asynchronously; the next one must not find
// the application id still owned and hand over to it.
void wait_until_name_free(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    for (int i = 0; i < 500; ++i) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        if (!owned) return;
        ::usleep(10000);
    }
}

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

long long realtime_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// When the main page rendered first, in milliseconds since the epoch, as the
// page's own clock gives it. Waits up to 60 s; none when it never did.
constexpr char kFirstRender[] =
    "const mark = performance.getEntriesByName('quendle-first-render')[0];"
    "return mark ? performance.timeOrigin + mark.startTime : null;";

std::optional<double> first_render_ms(const std::string& socket, pid_t pid, std::string& error) {
    const long long give_up = monotonic_ns() + 60'000'000'000LL;
    while (monotonic_ns() < give_up) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            error = "quendle ended before its page rendered";
            return std::nullopt;
        }
        std::ostringstream out, err;
        const int status =
            quendle::sim::run_cli({"page", "main", kFirstRender}, socket.c_str(), out, err);
        if (status == quendle::sim::kCliAnswered) {
            auto answer = quendle::parse_json_strict(out.str());
            if (answer && answer.value().contains("ok") && answer.value()["ok"].is_number())
                return answer.value()["ok"].get<double>();
            if (!answer || !answer.value().contains("ok")) {
                error = "the page could not be read: " + out.str();
                return std::nullopt;
            }
        } else if (err.str().find("development builds") != std::string::npos) {
            error =
                "quendle-sim page is answered by development builds only: run on a devopt build";
            return std::nullopt;
        }
        ::usleep(10000);
    }
    error = "quendle's page never rendered";
    return std::nullopt;
}

enum class ReadyBy { descriptor, page_mark };

// Starts `program` in its own process group and waits up to 60 s for it to be ready.
std::optional<Sample> start_once(const std::string& program, ReadyBy ready_by,
                                 const std::string& home, std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return std::nullopt;
    }
    std::vector<std::string> env_storage;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("QUENDLE_", 0) == 0)
            continue;
        env_storage.push_back(v);
    }
    const std::string socket = home + "/sim/control.sock";
    env_storage.push_back("HOME=" + home);
    if (ready_by == ReadyBy::descriptor) env_storage.push_back("QUENDLE_BENCH_READY_FD=3");
    if (ready_by == ReadyBy::page_mark) env_storage.push_back("QUENDLE_SIM_SOCKET=" + socket);
    std::vector<char*> envp;
    for (auto& v : env_storage) envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const long long started = monotonic_ns();
    const long long started_wall = realtime_ns();
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        error = "cannot start " + program;
        return std::nullopt;
    }
    std::optional<Sample> sample;
    if (ready_by == ReadyBy::page_mark) {
        ::close(fds[0]);
        if (auto ms = first_render_ms(socket, pid, error)) {
            sample = Sample{(*ms * 1e6 - static_cast<double>(started_wall)) / 1e9,
                            static_cast<double>(resident_kib(pid)) / 1024.0,
                            static_cast<double>(group_resident_kib(pid)) / 1024.0};
        }
    } else {
        std::string line;
        char buf[128];
        pollfd pfd{fds[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, 60000) > 0) {
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        long long ready_ns = 0;
        long rss_kib = 0;
        if (std::sscanf(line.c_str(), "%lld %ld", &ready_ns, &rss_kib) == 2) {
            sample = Sample{static_cast<double>(ready_ns - started) / 1e9,
                            static_cast<double>(rss_kib) / 1024.0,
                            static_cast<double>(group_resident_kib(pid)) / 1024.0};
        } else {
            error = program + " never reported ready";
        }
    }
    end_group(pid);
    return sample;
}

void BM_Startup(benchmark::State& state, const std::string& name, const std::string& program,
                ReadyBy ready_by) {
    char home_template[] = "/tmp/quendle-bench-XXXXXX";
    const std::string home = ::mkdtemp(home_template);
    std::string error;
    // One untimed start fills the persistent storage, so the repetitions
    // measure what a user sees on every start but the first.
    (void)start_once(bin_dir() + "/" + program, ready_by, home, error);
    wait_until_name_free("com.quendle.desktop");
    for (auto _ : state) {
        auto sample = start_once(bin_dir() + "/" + program, ready_by, home, error);
        wait_until_name_free("com.quendle.desktop");
        if (!sample) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(sample->seconds);
        state.counters["rss_MiB"] = sample->rss_mib;
        state.counters["rss_all_MiB"] = sample->rss_all_mib;
        samples()[name].push_back(*sample);
    }
    std::string remove = "rm -rf '" + home + "'";
    (void)!std::system(remove.c_str());
}

BENCHMARK_CAPTURE(BM_Startup, floor, std::string("floor"), std::string("startup_floor"),
                  ReadyBy::descriptor)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7);
BENCHMARK_CAPTURE(BM_Startup, quendle, std::string("quendle"), std::string("quendle"),
                  ReadyBy::page_mark)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double median_of(const std::vector<Sample>& s, double Sample::*field) {
    std::vector<double> v;
    for (const auto& x : s) v.push_back(x.*field);
    return median(v);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& floor = samples()["floor"];
    const auto& ours = samples()["quendle"];
    if (floor.empty() || ours.empty()) return 0;
    const double t_floor = median_of(floor, &Sample::seconds) * 1000;
    const double t_ours = median_of(ours, &Sample::seconds) * 1000;
    const double m_floor = median_of(floor, &Sample::rss_mib);
    const double m_ours = median_of(ours, &Sample::rss_mib);
    const double a_floor = median_of(floor, &Sample::rss_all_mib);
    const double a_ours = median_of(ours, &Sample::rss_all_mib);
    std::printf("\nmedians over %zu starts each     floor    quendle\n", ours.size());
    std::printf(
        "ready after (ms)              %8.1f   %8.1f   (%.2fx the floor; target <= 1.3x)\n"
        "  (quendle: its page's first render; the floor: its empty page loaded)\n",
        t_floor, t_ours, t_ours / t_floor);
    std::printf("resident, own process (MiB)   %8.1f   %8.1f   (+%.1f MiB; target <= +20 MiB)\n",
                m_floor, m_ours, m_ours - m_floor);
    std::printf("resident, all processes (MiB) %8.1f   %8.1f   (+%.1f MiB)\n", a_floor, a_ours,
                a_ours - a_floor);
    return 0;
}
