#pragma once
// The encrypted store's file primitives: link refusal, owner-only modes,
// capped reads, the atomic private write and the delete. Errors are plain
// messages; system errors read "local session storage: {system text}".
//
// Every descriptor is opened with O_NOFOLLOW | O_CLOEXEC: a link swapped in
// after the check is still refused, and no descriptor reaches a child process.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quendle::session_store {

// Cap of the key file, the session files and the legacy inputs.
inline constexpr std::size_t kReadCap = 32'768;

inline constexpr char kLinkRefused[] = "session storage does not accept symbolic links";
inline constexpr char kOverSizeLimit[] = "stored session exceeds size limit";

// "local session storage: {}" with the text of the system error number.
std::string io_error(int error_number);

// Sets the open file's permission bits to `mode` unless they already are
// (a needless change would still touch the inode on every read). Returns 0
// or the system error number.
int repair_mode(int fd, unsigned mode);

// Refuses a path that is itself a symbolic link; a missing path passes.
Result<void, std::string> reject_link(const std::string& path);
// reject_link, then mode 0600 (an existing file only).
Result<void, std::string> private_file(const std::string& path);

// The file's bytes, nullopt when it does not exist; more than `cap` bytes is
// an error. bounded_read uses kReadCap.
Result<std::optional<std::string>, std::string> bounded_read(const std::string& path);
Result<std::optional<std::string>, std::string> bounded_read_limit(const std::string& path,
                                                                   std::size_t cap);

// Writes through "{stem}.tmp-{pid}-{nanoseconds}" created exclusively with mode
// 0600, synchronised, renamed over `path`, then synchronises the directory.
// A failure up to the rename removes the temporary file and leaves `path` with
// its old content. A failed directory sync comes after the rename: it reports a
// failed save although the new file is already in place; only its survival of
// a power loss is in doubt.
Result<void, std::string> atomic_write_session_payload(const std::string& path,
                                                       std::string_view bytes);

// Opens the directory without following a link and flushes its entries to
// disk; the error is the system error number.
Result<void, int> sync_directory(const std::string& dir);

// Removes the file; a missing file counts as done.
Result<void, std::string> delete_file_if_present(const std::string& path);

// The temporary sibling name used by the atomic write (exposed for tests).
std::string temporary_path_for(const std::string& path, long pid, unsigned long long nanoseconds);
// Whether a file name is of that form: "{stem}.tmp-{digits}-{digits}".
bool is_temporary_name(std::string_view name);

}  // namespace quendle::session_store
