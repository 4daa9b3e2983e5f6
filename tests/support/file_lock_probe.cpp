/*
 * Holds an exclusive flock on a file and detects another request queued behind it by polling the
 * kernel's lock table, which ties it to Linux.
 */
#include "support/file_lock_probe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace quendle::testing {
namespace {

// A blocked request reads "N: -> FLOCK ADVISORY WRITE PID MAJ:MIN:INODE 0 EOF".
bool has_flock_waiter(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    // The leading colon makes the whole inode number match: ":42" fits "08:01:42" but not
    // "08:01:142".
    const std::string suffix = ":" + std::to_string(inode);
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, arrow, type, mode, access, pid, file;
        fields >> id >> arrow >> type >> mode >> access >> pid >> file;
        if (arrow == "->" && type == "FLOCK" && file.size() > suffix.size() &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

HeldFileLock::HeldFileLock(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // If the lock cannot be taken, the descriptor is closed and held() returns false.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) release();
}

HeldFileLock::~HeldFileLock() {
    release();
}

void HeldFileLock::release() {
    // Closing the descriptor drops the lock. Setting it to -1 lets the destructor call this again
    // after an explicit release.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool wait_for_file_lock_waiter(const std::string& path, std::chrono::milliseconds timeout) {
    // The file must already exist, since its inode is what the lock table is searched for.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!has_flock_waiter(st.st_ino)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace quendle::testing
