#pragma once
// Small measuring helpers shared by the benchmark programs.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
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

struct Medians {
    double wall_us;
    double cpu_us;  // the running thread's own CPU time, which other load hardly moves
};

// Each kind's median time per call over `rounds` rounds of `batch` calls:
// every kind runs a batch in turn, round after round, so that the load of a
// busy machine falls on each alike.
inline std::vector<Medians> alternating_medians(const std::vector<std::function<void()>>& kinds,
                                                int rounds = 21, int batch = 100) {
    std::vector<std::vector<double>> wall(kinds.size()), cpu(kinds.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = thread_cpu_us();
            for (int i = 0; i < batch; ++i) kinds[k]();
            cpu[k].push_back((thread_cpu_us() - cpu_start) / batch);
            const std::chrono::duration<double, std::micro> spent =
                std::chrono::steady_clock::now() - start;
            wall[k].push_back(spent.count() / batch);
        }
    }
    std::vector<Medians> out;
    for (std::size_t k = 0; k < kinds.size(); ++k) out.push_back({median(wall[k]), median(cpu[k])});
    return out;
}

}  // namespace quendle::bench
