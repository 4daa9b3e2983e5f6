#pragma once
// Small measuring helpers shared by the benchmark programs.

#include <time.h>

#include <algorithm>
#include <vector>

namespace quendle::bench {

// The calling thread's own CPU time, which the load of a busy machine hardly moves.
inline double thread_cpu_us() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace quendle::bench
