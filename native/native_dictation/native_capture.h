#pragma once
// The microphone recorder behind the flat functions: at most one running
// recording, driven only from the serial capture queue, and the recordings
// handed off unfinished until their late finish removes their files.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "native_dictation/capture_driver.h"
#include "native_dictation/capture_queue.h"

namespace quendle::qn {

// NativeRecorderStatus.
inline constexpr std::int32_t kRecorderOk = 0;
inline constexpr std::int32_t kRecorderBusyOrIdle = -1;        // start: already running; stop: none
inline constexpr std::int32_t kRecorderBadPathOrUnclean = -2;  // start: path; stop: not cleanly
inline constexpr std::int32_t kRecorderNoInput = -3;
inline constexpr std::int32_t kRecorderNotRunning = -4;
inline constexpr std::int32_t kRecorderPinnedMissing = -5;
inline constexpr std::int32_t kRecorderNoDevice = -6;
inline constexpr std::int32_t kRecorderFileType = -7;
inline constexpr std::int32_t kRecorderHandedOff = -8;

inline constexpr Millis kStartWait{3000};
inline constexpr Millis kUndoWait{2000};
inline constexpr Millis kStopWait{5000};

inline constexpr char kCaptureQueueName[] = "app.tamselone.native-capture";

// Power in dB to a meter level: -60 dB and below 0, 0 dB and above 1, linear
// between; NaN and infinities 0.
float normalize_meter_db(float db);

// A caller's buffer of `size` bytes: the text, cut to fit before a UTF-8
// character that would not, and a NUL. Nothing is written when size is 0.
void write_text(std::string_view text, char* buffer, std::size_t size);

class Recording;

class NativeCapture {
  public:
    struct Seams {
        std::function<DictationDrivers()> drivers;
        // Told the session whose input device disconnected.
        std::function<void(std::uint64_t session)> device_lost;
    };
    explicit NativeCapture(Seams seams);
    ~NativeCapture();
    NativeCapture(const NativeCapture&) = delete;
    NativeCapture& operator=(const NativeCapture&) = delete;

    std::int32_t start(const char* path, const char* microphone_uid, std::uint64_t session,
                       bool wav, char* name, std::size_t name_size, char* error,
                       std::size_t error_size);
    std::int32_t stop();
    float level();
    // Plays the start cue (kind 0) or the stop cue (any other kind) on the
    // event-loop thread, from its beginning.
    void play_cue(std::int32_t kind);

  private:
    friend class Recording;
    std::int32_t start_on_queue(const char* path, const char* microphone_uid, std::uint64_t session,
                                bool wav, char* name, std::size_t name_size, char* error,
                                std::size_t error_size);
    std::int32_t stop_on_queue();
    float level_on_queue();
    std::int32_t hand_off(const std::shared_ptr<Recording>& recording);
    void finish_draining(const std::shared_ptr<Recording>& recording);

    Seams seams_;
    SerialQueue queue_{kCaptureQueueName};
    std::shared_ptr<Recording> capture_;  // gCapture; touched on the queue only
    std::mutex draining_mu_;
    std::set<std::shared_ptr<Recording>> draining_;
    std::mutex cues_mu_;
    // The player the two sounds were made on; a new one (a platform
    // installed afresh) makes its own.
    const CueDriver* cue_driver_ = nullptr;
    std::shared_ptr<CueSound> start_cue_;
    std::shared_ptr<CueSound> stop_cue_;
};

// The process's recorder over the platform's drivers, created once and never
// destroyed; it reports lost devices to qn_native_recording_device_lost.
NativeCapture& native_capture();

}  // namespace quendle::qn
