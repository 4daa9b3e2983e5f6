#include "common/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quendle {
namespace {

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
    if ((st.st_mode & 077) != 0) return make_err(path + " is open to other users");
    return {};
}

}  // namespace quendle
