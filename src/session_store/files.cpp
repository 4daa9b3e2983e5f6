/*
 * Does the store's file work directly on POSIX calls. A read passes an lstat check, an open that
 * refuses links and an fstat of the descriptor, so type and size are judged on the file that was
 * really opened. A write fills a sibling temporary file and renames it over the target. The
 * temporary name is built by one function and recognised by another, and the two must agree on its
 * form. Nothing here takes a lock or keeps state between calls, so callers have to serialise their
 * own access.
 */
#include "session_store/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "common/encoding.h"
#include "common/unique_fd.h"

namespace quendle::session_store {
namespace {

std::string system_text(int error_number) {
    return std::strerror(error_number);
}

// Opens an existing file without following a link; ELOOP means one was
// swapped in after the check.
Result<int, int> open_no_follow(const std::string& path, int flags) {
    int fd;
    // A signal can interrupt the open before it completes; that is no verdict on the file, so the
    // call is repeated.
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return make_err(errno);
    return fd;
}

std::string with_detail(const char* message, int error_number) {
    return std::string(message) + " (" + system_text(error_number) + ")";
}

}  // namespace

int repair_mode(int fd, unsigned mode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    // st_mode also carries the file type, which the mask removes: 0100600 becomes 0600 and
    // matches. The setuid, setgid and sticky bits stay in the comparison, so 04600 does not match
    // 0600 and is reset.
    if ((st.st_mode & 07777) == mode) return 0;
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

std::string io_error(int error_number) {
    return "local session storage: " + system_text(error_number);
}

Result<void, std::string> reject_link(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is missing is refused instead of
    // passing as an absent file.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return make_err(io_error(errno));
    }
    if (S_ISLNK(st.st_mode)) return make_err(std::string(kLinkRefused));
    return {};
}

Result<void, std::string> private_file(const std::string& path) {
    if (auto checked = reject_link(path); !checked) return checked;
    auto opened = open_no_follow(path, O_RDONLY | O_NONBLOCK);
    if (!opened) {
        // The file can vanish between the check and the open; that still counts as missing and
        // succeeds.
        if (opened.error() == ENOENT) return {};
        if (opened.error() == ELOOP) return make_err(std::string(kLinkRefused));
        return make_err(io_error(opened.error()));
    }
    UniqueFd fd(opened.value());
    // Changing the mode through the descriptor ties it to the file opened above, even if the path
    // is renamed meanwhile.
    if (int err = repair_mode(fd.get(), 0600)) return make_err(io_error(err));
    return {};
}

Result<std::optional<std::string>, std::string> bounded_read(const std::string& path) {
    return bounded_read_limit(path, kReadCap);
}

Result<std::optional<std::string>, std::string> bounded_read_limit(const std::string& path,
                                                                   std::size_t cap) {
    if (auto checked = reject_link(path); !checked) return make_err(std::move(checked).error());
    // O_NONBLOCK keeps a FIFO planted in our place from blocking the open.
    auto opened = open_no_follow(path, O_RDONLY | O_NONBLOCK);
    if (!opened) {
        // Absence is nullopt, while an existing empty file comes back as an empty string.
        if (opened.error() == ENOENT) return std::optional<std::string>();
        if (opened.error() == ELOOP) return make_err(std::string(kLinkRefused));
        return make_err(io_error(opened.error()));
    }
    UniqueFd fd(opened.value());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return make_err(io_error(errno));
    // A directory or a FIFO can be opened read-only, so the type has to be checked on the
    // descriptor.
    if (!S_ISREG(st.st_mode)) return make_err(io_error(EINVAL));
    // Read straight into one buffer sized up front: key bytes leave no copies
    // behind in a stack buffer or in memory freed by a reallocation.
    std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), cap) + 1, '\0');
    std::size_t got = 0;
    // The buffer has one byte more than the reported size. A 60-byte file gets 61 bytes: the first
    // read can take 60, the next returns 0 and the loop ends without growing.
    for (;;) {
        if (got == bytes.size()) {
            // The buffer is full, so the file is over the cap or longer than fstat reported. Below
            // the cap, got is at least 1, so doubling always makes room for the next read.
            if (got > cap) break;
            bytes.resize(std::min(cap + 1, got * 2));
        }
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            secure_zero(bytes);
            return make_err(io_error(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The buffer may reach cap + 1 bytes, which tells a file of exactly 32,768 bytes (accepted)
    // from a longer one (refused) without reading the rest.
    if (got > cap) {
        secure_zero(bytes);
        return make_err(std::string(kOverSizeLimit));
    }
    bytes.resize(got);
    return std::optional<std::string>(std::move(bytes));
}

std::string temporary_path_for(const std::string& path, long pid, unsigned long long nanoseconds) {
    std::filesystem::path target(path);
    std::string name = target.filename().string();
    // Only the last extension goes: "release.quendle.enc" with pid 41 and time 7 becomes
    // "release.quendle.tmp-41-7".
    const auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    name += ".tmp-" + std::to_string(pid) + "-" + std::to_string(nanoseconds);
    // The name stays in the target's directory because rename cannot cross file systems.
    return (target.parent_path() / name).string();
}

bool is_temporary_name(std::string_view name) {
    constexpr std::string_view kMark = ".tmp-";
    // The last mark counts. In "master.tmp-41-7" the rest is "41-7", split at its first dash into
    // "41" and "7". "master.tmp-41-7-8" fails because "7-8" is not all digits, and a mark at
    // position 0 leaves no stem.
    const auto mark = name.rfind(kMark);
    if (mark == std::string_view::npos || mark == 0) return false;
    const std::string_view numbers = name.substr(mark + kMark.size());
    const auto dash = numbers.find('-');
    const auto digits = [](std::string_view s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dash != std::string_view::npos && digits(numbers.substr(0, dash)) &&
           digits(numbers.substr(dash + 1));
}

Result<void, std::string> atomic_write_session_payload(const std::string& path,
                                                       std::string_view bytes) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number;
    // zero is used instead.
    const auto nanos =
        since_epoch.count() < 0
            ? 0ULL
            : static_cast<unsigned long long>(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    const std::string temporary = temporary_path_for(path, static_cast<long>(::getpid()), nanos);

    int created;
    do {
        created =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (created < 0 && errno == EINTR);
    // With O_EXCL an existing file of this name makes the open fail. This return does not unlink,
    // so that file is left alone.
    if (created < 0)
        return make_err(with_detail("failed to create the temporary session file", errno));

    // The caller's errno is copied into error_number before unlink runs and can overwrite it.
    auto fail = [&](const char* message, int error_number) -> Result<void, std::string> {
        ::unlink(temporary.c_str());
        return make_err(with_detail(message, error_number));
    };
    {
        // The data must be on disk before the rename; otherwise a crash could leave the final name
        // on an incomplete file. Closing explicitly lets a close error stop the rename too.
        UniqueFd fd(created);
        // The process umask may have narrowed the mode further, never widened it;
        // set it exactly.
        if (::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), bytes) ||
            ::fsync(fd.get()) != 0 || !fd.close()) {
            return fail("failed to persist the temporary session file", errno);
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return fail("failed to atomically replace the session file", errno);
    }
    // The rename is durable only once the directory entry is.
    const std::string parent = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent part, and the directory sync is then skipped.
    if (!parent.empty()) {
        if (auto synced = sync_directory(parent); !synced)
            return make_err(with_detail("failed to sync the session directory", synced.error()));
    }
    return {};
}

Result<void, int> sync_directory(const std::string& dir) {
    auto opened = open_no_follow(dir, O_RDONLY | O_DIRECTORY);
    if (!opened) return make_err(opened.error());
    UniqueFd fd(opened.value());
    if (::fsync(fd.get()) != 0) return make_err(errno);
    return {};
}

Result<void, std::string> delete_file_if_present(const std::string& path) {
    // unlink removes a link itself, not the file it points to.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return make_err(with_detail("failed to delete the stored session", errno));
    }
    return {};
}

}  // namespace quendle::session_store
