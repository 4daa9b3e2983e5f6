#pragma once
// The number of threads this process runs now, as the system counts them.

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace quendle::testing {

inline std::size_t live_threads() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

}  // namespace quendle::testing
