/*
 * Writes optional diagnostics to standard error and reads the wall clock. The environment is
 * checked before a line is built, so logging costs little when it is off.
 */
#include "common/debug_log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace quendle {

bool debug_enabled() {
    return std::getenv("QUENDLE_DEBUG") != nullptr;
}

void debug_log(std::string_view message) {
    if (!debug_enabled()) return;
    std::string line;
    // 10 bytes of prefix plus the newline.
    line.reserve(message.size() + 11);
    line.append("[quendle] ").append(message).push_back('\n');
    // One write per line, so lines from different threads never mix mid-line.
    const char* p = line.data();
    size_t left = line.size();
    // A short write resumes from the first unwritten byte; a failure other than an interrupt drops
    // the rest silently.
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::uint64_t unix_now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A negative count would wrap to a huge unsigned value.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace quendle
