#pragma once
// Per-user base directories (XDG) and private directories. A private
// directory holds files other local users must not read or replace, so it is
// checked without following links before anything is put into it.

#include <optional>
#include <string>

#include "common/result.h"

namespace quendle {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
std::string data_home();
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::string config_home();
// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache.
std::string cache_home();
// $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state when
// HOME is absolute; none when neither is (a relative or missing value must not
// put files under the working directory or the file system's root).
std::optional<std::string> state_home();

// Creates `path` with mode 0700 when it is missing, then checks it with lstat:
// a real directory (not a link), owned by the calling user, with no access for
// group or others. Any other state is refused with a message saying why.
Result<void, std::string> ensure_private_directory(const std::string& path);

// Creates `path` and any missing parent with mode 0700, then closes `path`
// itself to everyone else (mode 0700) when it is open to them: for the folders
// the application calls its own, which may have been made before by a wider
// umask. Refused when `path` is a link, not a directory, or another user's.
Result<void, std::string> make_private_directory(const std::string& path);

}  // namespace quendle
