#pragma once
// How a start-up subject tells the benchmark it is ready: one line
// "<CLOCK_MONOTONIC ns> <VmRSS kB>" on the descriptor the benchmark names in
// QUENDLE_BENCH_READY_FD. Header-only, so the floor program links nothing of ours.

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quendle::bench {

inline long resident_kib() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kib;
}

inline void report_ready() {
    const char* fd_text = std::getenv("QUENDLE_BENCH_READY_FD");
    if (!fd_text) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%lld %ld\n",
                                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                                resident_kib());
    (void)!::write(std::atoi(fd_text), line, static_cast<std::size_t>(n));
}

}  // namespace quendle::bench
