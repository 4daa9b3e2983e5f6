/*
 * Keeps one identifier per installation in a small text file. A lookup reads the file and returns
 * a valid identifier from it; only when the file does not exist is a new one generated and
 * written. Unreadable or malformed content ends in an error and is not overwritten, so a damaged
 * file cannot silently change the identity. The writer fills a temporary file first and renames it
 * over the target as its last step.
 */
#include "desktop_auth/device_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/debug_log.h"
#include "common/encoding.h"
#include "common/unicode.h"
#include "common/unique_fd.h"
#include "desktop_auth/client_state.h"

namespace quendle::desktop_auth {
namespace {

DesktopAuthCommandError storage_unavailable(const char* message) {
    return DesktopAuthCommandError::make("storage_unavailable", message);
}

DesktopAuthCommandError not_persisted() {
    return storage_unavailable("The device identifier cannot be persisted.");
}

// nullopt when the file does not exist; an error for any other failure.
Result<std::optional<std::string>, int> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Only a missing file counts as "no identifier yet"; a permission error, for instance,
        // must not lead to a new one.
        if (errno == ENOENT) return std::optional<std::string>();
        return make_err(errno ? errno : EIO);
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return make_err(EIO);
    return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<std::string, DesktopAuthCommandError> device_id_path() {
    auto dir = session_directory();
    if (!dir)
        return make_err(storage_unavailable("The desktop device identifier cannot be stored."));
    return (std::filesystem::path(dir.value()) / kDeviceIdFileName).string();
}

Result<std::string, DesktopAuthCommandError> get_or_create_device_id() {
    auto path = device_id_path();
    if (!path) return path;
    auto read = read_whole_file(path.value());
    // A missing file passes this test, since the read succeeded with an empty optional.
    if (!read || (read.value() && !is_valid_utf8(*read.value()))) {
        return make_err(storage_unavailable("The desktop device identifier cannot be read."));
    }
    if (read.value()) {
        // Takes off the line feed that atomic_write_private appends, along with whitespace from a
        // hand edit.
        std::string stored = trim_unicode_whitespace(*read.value());
        if (!parse_uuid(stored)) {
            return make_err(DesktopAuthCommandError::make(
                "invalid_device_id", "The stored desktop device identifier is invalid."));
        }
        return stored;
    }
    auto fresh = try_uuid_v4();
    if (!fresh) {
        return make_err(DesktopAuthCommandError::make("randomness_unavailable",
                                                      "Secure randomness is unavailable."));
    }
    // The identifier is returned only once it is on disk; otherwise the next start would present a
    // different one.
    if (auto written = atomic_write_private(path.value(), *fresh); !written)
        return make_err(std::move(written).error());
    return std::move(*fresh);
}

Result<std::string, DesktopAuthCommandError> installation_device_id() {
    return get_or_create_device_id();
}

Result<void, DesktopAuthCommandError> atomic_write_private(const std::string& path,
                                                           std::string_view bytes) {
    const std::filesystem::path target(path);
    std::error_code ec;
    // A bare file name has no parent to create, and `ec` then stays clear.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    if (ec)
        return make_err(storage_unavailable("The application data directory cannot be created."));
    auto suffix = try_uuid_v4();
    if (!suffix) return make_err(not_persisted());
    std::filesystem::path temporary = target;
    // Gives "desktop-auth-device-id.tmp-" plus the UUID in the target's own directory, which keeps
    // the rename within that directory.
    temporary.replace_extension("tmp-" + *suffix);

    int fd;
    do {
        // O_EXCL fails on an existing file instead of reusing it, and the mode applies from
        // creation. A call interrupted by a signal is repeated.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        debug_log("device id: cannot create " + temporary.string());
        return make_err(not_persisted());
    }
    // Stops at the first failure. The data is synchronised before the rename, so the final name
    // does not point at content that was never flushed.
    bool ok = write_all(fd, bytes) && write_all(fd, "\n") && ::fdatasync(fd) == 0;
    // close stands on the left so that it runs even after a failed write; the other order would
    // leak the descriptor.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        debug_log("device id: cannot persist " + path);
        // The error_code overload does not throw on a file system error, and its result is ignored
        // because the write has already failed.
        std::filesystem::remove(temporary, ec);
        return make_err(not_persisted());
    }
    return {};
}

}  // namespace quendle::desktop_auth
