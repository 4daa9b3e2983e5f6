#include "analytics/storage_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/encoding.h"
#include "common/unique_fd.h"

namespace quendle::analytics::storage {
namespace {

namespace fs = std::filesystem;

// Every descriptor refuses a link swapped in after a check and stays out of child processes.
UniqueFd open_private(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

// Whether something is at `path`, following a link: a link counts only when its target exists.
bool exists_followed(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string sibling(const std::string& path, const char* name) {
    return (fs::path(path).parent_path() / name).string();
}

Result<void, std::string> sync_directory(const std::string& dir) {
    UniqueFd fd = open_private(dir, O_RDONLY | O_DIRECTORY);
    if (!fd.valid() || ::fsync(fd.get()) != 0)
        return make_err(std::string("analytics sync failed"));
    return {};
}

// The state file's bytes when it is a regular file of at most 10,000,000 bytes.
std::optional<std::string> read_state_file(const std::string& path) {
    // O_NONBLOCK keeps a FIFO planted in its place from blocking the open.
    UniqueFd fd = open_private(path, O_RDONLY | O_NONBLOCK);
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMaxStateFileBytes)
        return std::nullopt;
    // The size may change between fstat and read: read one byte past the
    // limit and use the content only when it stayed within it.
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > kMaxStateFileBytes) break;
            bytes.resize(kMaxStateFileBytes + 1);
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxStateFileBytes) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

}  // namespace

Result<void, std::string> atomic_write(const std::string& destination, std::string_view bytes) {
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return make_err(std::string("analytics nonregular storage rejected"));
    }
    const std::string temporary =
        fs::path(destination).replace_extension(uuid_v4() + ".tmp").string();
    // Exclusive creation: nothing that already exists at the path, a link
    // included, is ever opened.
    UniqueFd fd = open_private(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fd.valid()) return make_err(std::string("analytics write unavailable"));
    auto fail = [&](const char* message) -> Result<void, std::string> {
        ::unlink(temporary.c_str());
        return make_err(std::string(message));
    };
    // The umask may have narrowed the mode; make it exactly owner-only.
    if (::fchmod(fd.get(), 0600) != 0) return fail("analytics write unavailable");
    if (!write_all(fd.get(), bytes)) return fail("analytics write failed");
    if (::fsync(fd.get()) != 0) return fail("analytics sync failed");
    if (::rename(temporary.c_str(), destination.c_str()) != 0)
        return fail("analytics replace failed");
    return {};
}

Result<void, std::string> write_disk(const std::string& path, const Disk& disk) {
    const std::string marker = sibling(path, kMarkerName);
    if (!disk.enabled) {
        if (auto put = atomic_write(marker, kMarkerContent); !put) return put;
        // The user's opt-out has been acknowledged once this returns: the
        // marker's directory entry must survive a power cut, not only its bytes.
        if (auto synced = sync_directory(sibling(path, ".")); !synced) return synced;
    }
    // One buffer per writing thread keeps its capacity from write to write: a
    // state of megabytes would otherwise fault in fresh pages every time.
    thread_local std::string bytes;
    bytes.clear();
    if (!append_disk_json(bytes, disk))
        return make_err(std::string("analytics serialization failed"));
    if (auto written = atomic_write(path, bytes); !written) return written;
    if (disk.enabled && exists_followed(marker) && ::unlink(marker.c_str()) != 0) {
        return make_err(std::string("analytics preference unavailable"));
    }
    return {};
}

std::optional<std::string> private_root(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::nullopt;
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return std::nullopt;
    // The mode is set on the opened directory, so a link swapped in after the
    // check above is refused rather than followed.
    UniqueFd fd = open_private(dir, O_RDONLY | O_DIRECTORY);
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        ::fchmod(fd.get(), 0700) != 0)
        return std::nullopt;
    if (::fstatat(fd.get(), kStateFileName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) return std::nullopt;
    } else if (errno != ENOENT) {
        return std::nullopt;
    }
    return (fs::path(dir) / kStateFileName).string();
}

StartState read_at_start(const std::string& dir) {
    StartState start;
    start.path = private_root(dir);
    bool state_file_exists = false;
    if (start.path) {
        if (auto bytes = read_state_file(*start.path)) start.saved = read_disk(*bytes);
        struct stat st {};
        state_file_exists = ::lstat(start.path->c_str(), &st) == 0 || errno != ENOENT;
    }
    if (exists_followed((fs::path(dir) / kMarkerName).string())) {
        start.enabled = false;
    } else if (start.saved) {
        start.enabled = start.saved->enabled;
    } else {
        start.enabled = start.path && !state_file_exists;
    }
    return start;
}

}  // namespace quendle::analytics::storage
