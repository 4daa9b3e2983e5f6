#include "speech_diagnostics/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/debug_log.h"
#include "common/paths.h"
#include "common/unique_fd.h"

namespace quendle::speech_diagnostics {
namespace {

constexpr char kFolderName[] = "com.quendle.desktop";

// Creates the missing folders above `path` with mode 0700; existing ones are
// used as they are. A failure shows up when the folder itself is checked.
void create_missing_parents(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
}

void write_record(std::string_view id, std::string_view event, SortedJson details) {
    auto folder = log_directory();
    if (!folder) return;
    create_missing_parents(*folder);
    if (!ensure_private_directory(*folder)) return;
    const std::string file = *folder + "/" + kLogFileName;
    // lstat: a link at the file's path is never measured through, and the
    // open below refuses it.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kRotateBytes) {
        const std::string previous = *folder + "/" + kPreviousLogFileName;
        if (std::rename(file.c_str(), previous.c_str()) != 0) return;
    }
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return;
    SortedJson record = {{"details", std::move(details)},
                         {"event", std::string(event)},
                         {"id", std::string(id)},
                         {"timestamp_ms", unix_now_ms()}};
    // One write per line: records of other processes appended to the same
    // file never land inside this one.
    const std::string line = dump_json(record) + "\n";
    (void)!::write(fd.get(), line.data(), line.size());
}

}  // namespace

std::optional<std::string> log_directory() {
    auto home = state_home();
    if (!home) return std::nullopt;
    return *home + "/" + kFolderName;
}

WriterLock& LOCK() {
    static auto* lock = new WriterLock;
    return *lock;
}

void emit(std::string_view id, std::string_view event, SortedJson details) {
    WriterLock& lock = LOCK();
    std::lock_guard hold(lock.mu);
    if (lock.poisoned) return;
    try {
        write_record(id, event, std::move(details));
    } catch (...) {
        lock.poisoned = true;
    }
}

}  // namespace quendle::speech_diagnostics
