#pragma once
// The system services the microphone recorder runs over: capture devices and
// their disconnect notification, a capture session that hands the device's
// audio to a file output, the recording file itself and the cue player. The
// recorder's rules, the file formats and the cue sounds are written once
// above these; a driver only moves audio and bytes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/time.h"

namespace quendle::qn {

// The file types a file output can write.
enum class RecordingFileType { wav, m4a };

// A capture device as the recorder keeps it.
struct CaptureDevice {
    std::string uid;
    std::string name;  // the localized name
};

// A stretch of device audio: interleaved 32-bit float frames.
struct DeviceAudio {
    std::int32_t sample_rate = 0;
    std::int32_t channels = 0;
    std::span<const float> samples;  // frames × channels values
};

// The file output's side of a capture session. The driver calls it on
// threads of its own choosing, never while holding a lock of its own that
// another driver call takes.
class CaptureSink {
  public:
    virtual ~CaptureSink() = default;
    virtual void device_audio(const DeviceAudio& audio) = 0;
    // The output is to end now: after it asked to (CaptureSession::request_finish),
    // or because the input went away (`input_lost`), in which case what was
    // recorded stands.
    virtual void finish_now(bool input_lost) = 0;
};

// One capture session with one device input and one file output.
class CaptureSession {
  public:
    virtual ~CaptureSession() = default;
    // The session takes the input or the output; false when it refuses.
    virtual bool add_input() = 0;
    virtual bool add_output() = 0;
    virtual std::vector<RecordingFileType> available_file_types() = 0;
    virtual void start_running() = 0;
    virtual bool running() = 0;
    virtual void stop_running() = 0;
    // The output begins recording: from now on the device's audio goes to
    // `sink`, beginning at once, late or never.
    virtual void start_capture(std::shared_ptr<CaptureSink> sink) = 0;
    // The output asks to end: the driver calls CaptureSink::finish_now once,
    // at once, late or never.
    virtual void request_finish() = 0;
    // The average power of each of the input's channels in dBFS, from its
    // latest audio; empty before any.
    virtual std::vector<float> channel_average_power() = 0;
};

using ObserverToken = std::uint64_t;

class CaptureDriver {
  public:
    virtual ~CaptureDriver() = default;
    // Every wait of the recorder runs on these.
    virtual Clock& clock() = 0;
    virtual Scheduler& scheduler() = 0;

    virtual std::optional<CaptureDevice> device_with_uid(const std::string& uid) = 0;
    virtual std::optional<CaptureDevice> default_device() = 0;
    // A device input for `device`: the session with that input not yet
    // added, or the error's localized description.
    virtual Result<std::unique_ptr<CaptureSession>, std::string> make_input_session(
        const CaptureDevice& device) = 0;
    // Runs `lost` on the thread that posts the device's disconnect.
    virtual ObserverToken observe_disconnect(const CaptureDevice& device,
                                             std::function<void()> lost) = 0;
    virtual void remove_observer(ObserverToken token) = 0;
};

// The recording file. The recorder opens the file itself so that no library
// ever opens an output path on its behalf.
class RecordingFileDriver {
  public:
    virtual ~RecordingFileDriver() = default;
    // A new file (O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0600):
    // its descriptor, or the error's text.
    virtual Result<int, std::string> create(const std::string& path) = 0;
    // Every byte or false.
    virtual bool write(int fd, std::span<const std::uint8_t> bytes) = 0;
    // lseek: the new offset, or -1.
    virtual std::int64_t seek(int fd, std::int64_t offset, int whence) = 0;
    // False when the close reports an error (written data may be lost).
    virtual bool close(int fd) = 0;
    virtual bool remove(const std::string& path) = 0;
};

// A cue sound made from WAV bytes.
class CueSound {
  public:
    virtual ~CueSound() = default;
    virtual void stop() = 0;
    virtual void play() = 0;
};

class CueDriver {
  public:
    virtual ~CueDriver() = default;
    // Runs `work` later on the event-loop thread.
    virtual void post_to_main(std::function<void()> work) = 0;
    virtual std::shared_ptr<CueSound> make_sound(std::string wav) = 0;
};

struct DictationDrivers {
    CaptureDriver& capture;
    RecordingFileDriver& files;
    CueDriver& cues;
};

// The platform's drivers; each platform build defines this once.
DictationDrivers platform_dictation_drivers();

}  // namespace quendle::qn
