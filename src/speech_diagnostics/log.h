#pragma once
// The speech diagnostics log: one JSON line per stage of getting speech to
// text, so that slow or failing dictations can be examined afterwards. Writing
// never fails visibly and never changes what a dictation does.
//
// The files live in $XDG_STATE_HOME/com.quendle.desktop/ (by default
// ~/.local/state/com.quendle.desktop/), a folder of ours that nobody else may
// read: records hold ids, names, counts, statuses, codes and timings, never a
// token, a URL query or what the user said.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quendle::speech_diagnostics {

inline constexpr char kLogFileName[] = "speech-diagnostics.jsonl";
inline constexpr char kPreviousLogFileName[] = "speech-diagnostics.previous.jsonl";
// A log of this size or more is rotated before the next record.
inline constexpr std::uint64_t kRotateBytes = 2'097'152;

// The folder of the log; none when neither XDG_STATE_HOME nor HOME is an
// absolute path.
std::optional<std::string> log_directory();

// Serialises every writer of the file (LOCK). A writer that failed while
// holding it leaves it poisoned, and every later record is dropped.
struct WriterLock {
    std::mutex mu;
    bool poisoned = false;
};
WriterLock& LOCK();

// Appends {"details", "event", "id", "timestamp_ms"} as one line, rotating a
// full log first. Every failure drops the record silently.
void emit(std::string_view id, std::string_view event, SortedJson details);

}  // namespace quendle::speech_diagnostics
