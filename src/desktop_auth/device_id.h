#pragma once
// The installation device id: a random UUID made on first use and kept in
// "desktop-auth-device-id.txt" in the application data directory (the
// directory the encrypted store lives under). It names this installation to
// the service at every sign-in.

#include <string>
#include <string_view>

#include "common/result.h"
#include "desktop_auth/error.h"

namespace quendle::desktop_auth {

inline constexpr char kDeviceIdFileName[] = "desktop-auth-device-id.txt";

// The file's path; storage_unavailable "The desktop device identifier cannot
// be stored." while the data directory is unknown.
Result<std::string, DesktopAuthCommandError> device_id_path();

// The stored id (trimmed, any UUID form, returned as stored), or a new one
// written first. A file that holds no UUID is invalid_device_id and stays as
// it is: it blocks sign-in until it is repaired or removed.
Result<std::string, DesktopAuthCommandError> get_or_create_device_id();
// The same, under the name the command uses.
Result<std::string, DesktopAuthCommandError> installation_device_id();

// Writes the bytes and one line feed through a temporary sibling named
// "{stem}.tmp-{uuid}", created exclusively with mode 0600 and synchronised,
// then renamed over `path`; the temporary file never outlives a failure.
Result<void, DesktopAuthCommandError> atomic_write_private(const std::string& path,
                                                           std::string_view bytes);

}  // namespace quendle::desktop_auth
