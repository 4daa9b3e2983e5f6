#pragma once
// Recording files on the application's side: the private folder they live
// in, their names, their deletion, the guard that deletes a finished
// recording, the removal of what a crashed process left, and the cues.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quendle::macos {

// The folder of recordings. A private runtime directory of ours
// ($XDG_RUNTIME_DIR, absolute, without group or other access) holds
// "quendle-native-dictation"; otherwise the shared temporary directory
// ($TMPDIR when absolute, else /tmp) holds "quendle-native-dictation-<uid>".
std::string native_recording_directory();
// Creates the folder's last component (0700) when missing and checks it
// without following links: the folder, or why it cannot hold recordings.
Result<std::string, std::string> create_native_recording_directory();
// "session-<session>-<random UUID>.m4a" in the folder.
std::string native_recording_path(std::uint64_t session);

// Removes a recording; one that is already gone is not reported.
void delete_native_recording(const std::string& path, std::string_view reason);
// Removes the M4A recordings a crashed process left behind, only from a
// folder that passes the privacy check and only through its descriptor.
void cleanup_stale_native_recordings();

// A recording handed to the finishing step: its file is deleted when the
// guard goes, unless it was handed off.
class NativeRecordingFile {
  public:
    explicit NativeRecordingFile(std::string path) : path_(std::move(path)) {}
    ~NativeRecordingFile();
    NativeRecordingFile(NativeRecordingFile&& other) noexcept;
    NativeRecordingFile& operator=(NativeRecordingFile&&) = delete;
    NativeRecordingFile(const NativeRecordingFile&) = delete;
    NativeRecordingFile& operator=(const NativeRecordingFile&) = delete;

    const std::string& path() const { return path_; }
    void hand_off() { handed_off_ = true; }

  private:
    std::string path_;
    bool handed_off_ = false;
};

// Plays the start cue (0) or the stop cue (1) while interaction sounds are on.
void play_cue(std::int32_t kind);

}  // namespace quendle::macos
