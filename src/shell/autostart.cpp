/*
 * Turns launch at login on and off by writing or deleting one desktop entry, whose presence is the
 * whole state. Enabling builds the entry in a temporary file and renames it into place.
 */
#include "shell/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/paths.h"
#include "config/app_config.h"

namespace quendle::shell::autostart {
namespace fs = std::filesystem;

namespace {

std::string executable_path() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the bare name leaves the lookup to PATH.
    return ec ? std::string("quendle") : path.string();
}

// Desktop entry Exec values quote arguments with double quotes and escape
// the characters that stay special inside them.
std::string quote_exec(const std::string& path) {
    // The path /opt/a$b becomes "/opt/a\$b", quotes included.
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string entry_path() {
    return config_home() + "/autostart/" + std::string(config::kIdentifier) + ".desktop";
}

Result<void, std::string> enable() {
    const fs::path path = entry_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return make_err("cannot create the autostart folder: " + ec.message());
    // The temporary file sits in the target's folder, so the rename stays on one filesystem and
    // replaces an old entry in one step. The process id keeps two running processes off each
    // other's file.
    const fs::path tmp = path.string() + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=" << config::kProductName << "\n"
            << "Exec=" << quote_exec(executable_path()) << "\n"
            << "X-GNOME-Autostart-enabled=true\n";
        // Flushing first brings buffered write errors to light before the rename.
        if (!out.flush()) return make_err("cannot write the autostart entry");
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return make_err("cannot write the autostart entry: " + ec.message());
    }
    return {};
}

Result<void, std::string> disable() {
    std::error_code ec;
    // A missing entry sets no error, so disabling twice succeeds.
    fs::remove(entry_path(), ec);
    if (ec) return make_err("cannot remove the autostart entry: " + ec.message());
    return {};
}

bool is_enabled() {
    std::error_code ec;
    // The entry's contents are not read, and a failed lookup counts as disabled.
    return fs::is_regular_file(entry_path(), ec);
}

}  // namespace quendle::shell::autostart
