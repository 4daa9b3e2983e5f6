/*
 * Names, creates and deletes the temporary audio files of recordings. Every path starts from
 * native_recording_directory, which reads the environment on each call, so creation, naming and
 * cleanup agree only while those variables stay the same. A finished file is deleted by its
 * guard's destructor, and files without a guard left are swept by the stale cleanup. Both kinds of
 * deletion report through the same log helper.
 */
#include "macos/session/native_recording.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/debug_log.h"
#include "common/encoding.h"
#include "common/paths.h"
#include "config/settings.h"
#include "quendle/native/qn_native_dictation.h"

namespace quendle::macos {
namespace {

constexpr char kFolderName[] = "quendle-native-dictation";

// The mask 077 covers all group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050 and
// fails. stat follows links, so the target is what gets judged.
bool private_directory_of_ours(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

// What removing a recording came to, as the debug log tells it.
void report_removal(int error, const std::string& path, std::string_view reason) {
    // A file that is already gone is the wanted end state, so it leaves no log line.
    if (error == ENOENT) return;
    std::string line = "native dictation: " + std::string(reason);
    line += error == 0 ? ", deleted " + path
                       : ", could not delete " + path + ": " + std::strerror(error);
    debug_log(line);
}

void cannot_inspect(const std::string& folder, const std::string& why) {
    debug_log("native dictation: could not inspect temporary audio directory " + folder + ": " +
              why);
}

bool is_m4a_name(std::string_view name) {
    // ".m4a" alone is a hidden file's name without an extension.
    return name.size() > 4 && name.substr(name.size() - 4) == ".m4a";
}

}  // namespace

std::string native_recording_directory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && *runtime == '/' && private_directory_of_ours(runtime))
        return (std::filesystem::path(runtime) / kFolderName).string();
    // The shared directory serves several users, so the uid goes into the name: user 501 without a
    // usable TMPDIR gets /tmp/quendle-native-dictation-501.
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = tmp && *tmp == '/' ? tmp : "/tmp";
    return (base / (std::string(kFolderName) + "-" + std::to_string(::getuid()))).string();
}

Result<std::string, std::string> create_native_recording_directory() {
    std::string folder = native_recording_directory();
    if (auto made = ensure_private_directory(folder); !made) return make_err(made.error());
    return folder;
}

// Only composes the name; the folder has to be created separately. The random part keeps paths
// apart when a session number comes round again after a restart.
std::string native_recording_path(std::uint64_t session) {
    return (std::filesystem::path(native_recording_directory()) /
            ("session-" + std::to_string(session) + "-" + uuid_v4() + ".m4a"))
        .string();
}

void delete_native_recording(const std::string& path, std::string_view reason) {
    // errno means something only after a failed unlink, so success is passed on as 0.
    report_removal(::unlink(path.c_str()) == 0 ? 0 : errno, path, reason);
}

// Nothing here tells a recording in progress from a leftover, so this has to run while no
// recording is being written.
void cleanup_stale_native_recordings() {
    const std::string folder = native_recording_directory();
    // The folder is opened without following a link and checked through its
    // descriptor, so what is listed and deleted is the folder that was checked.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A missing folder just means nothing was recorded yet. Other failures are logged,
        // including a link found in the folder's place.
        if (errno != ENOENT) cannot_inspect(folder, std::strerror(errno));
        return;
    }
    struct stat st {};
    std::string refusal;
    if (::fstat(fd, &st) != 0) {
        refusal = std::strerror(errno);
    } else if (st.st_uid != ::getuid()) {
        refusal = "it belongs to another user";
    } else if ((st.st_mode & 077) != 0) {
        refusal = "it is open to other users";
    }
    // On success the stream takes over the descriptor and closedir closes it; only the failure
    // branch below closes it by hand.
    DIR* dir = refusal.empty() ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        // Read before close, which may overwrite errno.
        if (refusal.empty()) refusal = std::strerror(errno);
        ::close(fd);
        cannot_inspect(folder, refusal);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!is_m4a_name(name)) continue;
        // Flag 0 removes files only, so a directory named like a recording stays and is logged as
        // not deleted.
        const int removed = ::unlinkat(::dirfd(dir), name.c_str(), 0);
        report_removal(removed == 0 ? 0 : errno, folder + "/" + name,
                       "cleaned stale temporary audio");
    }
    ::closedir(dir);
}

NativeRecordingFile::~NativeRecordingFile() {
    if (!handed_off_) delete_native_recording(path_, "finished using temporary audio");
}

NativeRecordingFile::NativeRecordingFile(NativeRecordingFile&& other) noexcept
    : path_(std::move(other.path_)), handed_off_(other.handed_off_) {
    // The source's destructor still runs, and without this it would try to delete a path it no
    // longer owns.
    other.handed_off_ = true;
}

void play_cue(std::int32_t kind) {
    if (config::interaction_sounds()) qn_play_cue(kind);
}

}  // namespace quendle::macos
