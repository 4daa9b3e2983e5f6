#pragma once
// The analytics directory and its two files: "events.json", the state file,
// and "disabled", whose existence means analytics is off. Both are replaced
// only by rename, so a reader sees a complete old or new content. Failures are
// the English texts below; the system error is never part of them.

#include <optional>
#include <string>
#include <string_view>

#include "analytics/storage_disk.h"
#include "common/result.h"

namespace quendle::analytics::storage {

inline constexpr std::size_t kMaxStateFileBytes = 10'000'000;
inline constexpr char kStateFileName[] = "events.json";
inline constexpr char kMarkerName[] = "disabled";
inline constexpr char kMarkerContent[] = "disabled";  // only the file's existence means anything

// Replaces `destination` through "<stem>.<uuid>.tmp" beside it: created
// exclusively with mode 0600, written, synchronised, renamed over it. The
// directory is not synchronised. On failure the destination keeps its content.
Result<void, std::string> atomic_write(const std::string& destination, std::string_view bytes);

// One snapshot: the marker first when it turns analytics off, then the state
// file, then the marker's removal when it turns analytics on. An interruption
// anywhere leaves the marker down, so the next start reads analytics as off.
Result<void, std::string> write_disk(const std::string& path, const Disk& disk);

// Prepares the analytics directory at start: created with its parents, mode
// 0700 every time. The state file's path, or none when the directory is a
// link, cannot be prepared, or "events.json" in it is not a regular file.
std::optional<std::string> private_root(const std::string& dir);

// What a start finds in the analytics directory.
struct StartState {
    std::optional<std::string> path;  // the state file's; none when the directory is unusable
    std::optional<Disk> saved;        // a readable state file of at most 10,000,000 bytes
    bool enabled = false;             // the preference at start
};

// Prepares the directory and reads both files. Off when the marker exists;
// else the saved preference; else on only for a usable directory without a
// state file (a state file that cannot be read starts analytics off).
StartState read_at_start(const std::string& dir);

}  // namespace quendle::analytics::storage
