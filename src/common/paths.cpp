/*
 * Works out the per-user base folders from the environment and creates folders closed to other
 * users. The base-folder functions just build strings and touch no disk. The two directory
 * functions create, then check what is really there, and return a failure as a message in a
 * Result. One refuses a folder that is open to others, the other changes its mode.
 */
#include "common/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quendle {
namespace {

// An empty variable fails the '/' test, so it falls back like an unset one. An unset HOME counts
// as empty text, which leaves the bare fallback such as "/.config"; state_home returns none in
// that case.
std::string xdg_dir(const char* variable, const char* fallback_under_home) {
    // The XDG rules say relative values are invalid and must be ignored.
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + fallback_under_home;
}

}  // namespace

std::string data_home() {
    return xdg_dir("XDG_DATA_HOME", "/.local/share");
}
std::string config_home() {
    return xdg_dir("XDG_CONFIG_HOME", "/.config");
}
std::string cache_home() {
    return xdg_dir("XDG_CACHE_HOME", "/.cache");
}

std::optional<std::string> state_home() {
    if (const char* value = std::getenv("XDG_STATE_HOME"); value && *value == '/') return value;
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.local/state";
    return std::nullopt;
}

Result<void, std::string> ensure_private_directory(const std::string& path) {
    // EEXIST is let through because the checks below judge whatever already stands at the path.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return make_err("cannot create " + path + ": " + std::strerror(errno));
    }
    // lstat, not stat: a link planted under a shared directory such as /tmp
    // must not redirect our files into someone else's folder.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return make_err("cannot inspect " + path + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return make_err(path + " is not a directory");
    if (st.st_uid != ::getuid()) return make_err(path + " belongs to another user");
    // 077 selects the group and other bits: mode 0750 leaves 050 and is refused, 0700 leaves 0.
    if ((st.st_mode & 077) != 0) return make_err(path + " is open to other users");
    return {};
}

Result<void, std::string> make_private_directory(const std::string& path) {
    const auto failed = [&](const char* what) {
        return make_err(std::string(what) + " " + path + ": " + std::strerror(errno));
    };
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        // ENOENT means a parent is missing, and just then are the parents walked.
        if (errno != ENOENT) return failed("cannot create");
        std::string partial;
        // The search starts at 1 to pass the leading slash. "/a/b" creates "/a" first; then find
        // gives npos, substr returns the whole "/a/b", and the loop ends after creating it.
        for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
            partial = path.substr(0, at);
            if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                return failed("cannot create");
            if (at == std::string::npos) break;
        }
    }
    // Checked and changed through one descriptor opened without following a
    // link, so the folder whose mode changes is the folder that was checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return make_err(path + " is not a directory");
        return failed("cannot open");
    }
    struct stat st {};
    // The message is kept instead of returned so that each outcome reaches close, and errno is
    // read before close can change it.
    std::string refusal;
    if (::fstat(fd, &st) != 0) {
        refusal = "cannot inspect " + path + ": " + std::strerror(errno);
    } else if (st.st_uid != ::getuid()) {
        refusal = path + " belongs to another user";
    } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        refusal = "cannot close " + path + " to other users: " + std::strerror(errno);
    }
    ::close(fd);
    if (!refusal.empty()) return make_err(refusal);
    return {};
}

}  // namespace quendle
