/*
 * Records the microphone to a file and plays the start and stop cues. Start, stop and level run on
 * queue_, which guards capture_, the one recording in progress, while output callbacks arrive on
 * other threads and pass their news through atomics and latches. A recording that does not finish
 * within its time limit moves to draining_, where its late finish tears it down and deletes its
 * file. Cues bypass the queue and run on the main thread under cues_mu_.
 */
#include "native_dictation/native_capture.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/latch.h"
#include "common/unicode.h"
#include "native_dictation/cue_wave.h"
#include "native_dictation/file_output.h"

namespace quendle::qn {

// One recording attempt: its session, output and device, the two signals its
// start and stop wait on, and what the output reported. The flags are written
// by the output's callbacks on the driver's threads and read on the capture
// queue.
class Recording final : public FileOutputDelegate, public std::enable_shared_from_this<Recording> {
  public:
    Recording(NativeCapture& owner, DictationDrivers drivers, CaptureDevice device,
              std::uint64_t session_id, std::unique_ptr<CaptureSession> session)
        : owner(owner),
          drivers(drivers),
          session(std::move(session)),
          output(std::make_shared<FileOutput>(drivers.files)),
          device(std::move(device)),
          session_id(session_id) {}

    void output_started() override {
        // Set before the signal, so a woken start sees it.
        did_start = true;
        started->signal();
    }

    void output_finished(const std::optional<OutputError>& error) override {
        // Stored before did_finish, so whoever sees the finish also sees how it went. A lost input
        // with a complete file counts as clean.
        finished_cleanly = !error || error->finished_successfully;
        did_finish = true;
        // A start still waiting for the output wakes at once.
        if (!did_start) started->signal();
        finished->signal();
        // Does nothing unless the recording was handed off; otherwise the waiting start or stop
        // tears it down.
        owner.finish_draining(shared_from_this());
    }

    // Stops what the recording holds of the system; the file stays.
    void tear_down() {
        std::optional<ObserverToken> token;
        {
            std::lock_guard lock(observer_mu);
            // Taken out under the lock, so a repeated tear-down finds no token and the observer is
            // removed once.
            token = std::exchange(disconnect_observer, std::nullopt);
        }
        if (token) drivers.capture.remove_observer(*token);
        if (session->running()) session->stop_running();
    }

    bool wait(const std::shared_ptr<Latch>& latch, Millis limit) {
        return latch->wait(drivers.capture.clock(), drivers.capture.scheduler(), limit);
    }

    NativeCapture& owner;
    // The recording's own copy, so its cleanup uses the drivers it started with.
    const DictationDrivers drivers;
    const std::unique_ptr<CaptureSession> session;
    const std::shared_ptr<FileOutput> output;
    const CaptureDevice device;
    const std::uint64_t session_id;
    const std::shared_ptr<Latch> started = Latch::make();
    const std::shared_ptr<Latch> finished = Latch::make();
    std::atomic<bool> did_start{false};
    std::atomic<bool> did_finish{false};
    std::atomic<bool> finished_cleanly{false};
    std::atomic<bool> delete_when_finished{false};
    std::string file_path;
    std::mutex observer_mu;
    std::optional<ObserverToken> disconnect_observer;
};

// Maps -60 dB to 0 and 0 dB to 1 in a straight line, so -30 dB gives 0.5. Values outside are
// clamped, and infinities and NaN read as silence.
float normalize_meter_db(float db) {
    if (!std::isfinite(db)) return 0;
    return std::max(0.0f, std::min(1.0f, (db + 60.0f) / 60.0f));
}

void write_text(std::string_view text, char* buffer, std::size_t size) {
    if (!buffer || size == 0) return;
    std::size_t n = std::min(text.size(), size - 1);
    // Cutting inside a character would hand the caller invalid UTF-8.
    if (n < text.size()) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::copy_n(text.data(), n, buffer);
    buffer[n] = '\0';
}

NativeCapture::NativeCapture(Seams seams) : seams_(std::move(seams)) {}

NativeCapture::~NativeCapture() {
    // Recordings end with their sessions; nothing of theirs may call back
    // into a capture that is gone.
    queue_.run_sync([this] { capture_.reset(); });
    // Swapped out so that the recordings are released after draining_mu_ is unlocked.
    std::set<std::shared_ptr<Recording>> draining;
    {
        std::lock_guard lock(draining_mu_);
        draining.swap(draining_);
    }
}

std::int32_t NativeCapture::start(const char* path, const char* microphone_uid,
                                  std::uint64_t session, bool wav, char* name,
                                  std::size_t name_size, char* error, std::size_t error_size) {
    // Waiting for the queue from its own thread would never end, so such a call is refused here,
    // as in stop and level.
    if (queue_.on_queue()) {
        write_text("called from the capture queue", error, error_size);
        return kRecorderNoInput;
    }
    std::int32_t status = kRecorderOk;
    queue_.run_sync([&] {
        status =
            start_on_queue(path, microphone_uid, session, wav, name, name_size, error, error_size);
    });
    return status;
}

std::int32_t NativeCapture::stop() {
    if (queue_.on_queue()) return kRecorderBusyOrIdle;
    std::int32_t status = kRecorderOk;
    queue_.run_sync([&] { status = stop_on_queue(); });
    return status;
}

float NativeCapture::level() {
    if (queue_.on_queue()) return 0;
    float level = 0;
    queue_.run_sync([&] { level = level_on_queue(); });
    return level;
}

std::int32_t NativeCapture::start_on_queue(const char* path, const char* microphone_uid,
                                           std::uint64_t session_id, bool wav, char* name,
                                           std::size_t name_size, char* error,
                                           std::size_t error_size) {
    // Only the current recording blocks a start; one still draining does not.
    if (capture_) return kRecorderBusyOrIdle;
    if (!path || !is_valid_utf8(path)) return kRecorderBadPathOrUnclean;
    // A null or invalid uid counts as none and selects the default device. A valid one that is not
    // found fails instead of falling back.
    const std::string uid =
        microphone_uid && is_valid_utf8(microphone_uid) ? microphone_uid : std::string();
    const DictationDrivers drivers = seams_.drivers();
    CaptureDriver& capture = drivers.capture;
    auto device = uid.empty() ? capture.default_device() : capture.device_with_uid(uid);
    if (!device) return uid.empty() ? kRecorderNoDevice : kRecorderPinnedMissing;
    auto input = capture.make_input_session(*device);
    if (!input) {
        write_text(input.error(), error, error_size);
        return kRecorderNoInput;
    }
    auto recording =
        std::make_shared<Recording>(*this, drivers, *device, session_id, std::move(input).value());
    CaptureSession& session = *recording->session;
    // Up to start_running a failure can simply return: nothing runs yet, and dropping the last
    // reference frees the session.
    if (!session.add_input() || !session.add_output()) return kRecorderNoInput;
    const auto type = wav ? RecordingFileType::wav : RecordingFileType::m4a;
    const auto types = session.available_file_types();
    if (std::find(types.begin(), types.end(), type) == types.end()) return kRecorderFileType;
    session.start_running();
    if (!session.running()) return kRecorderNotRunning;
    // Set before the output starts, since a late finish on another thread reads it to delete the
    // file.
    recording->file_path = path;
    recording->output->start_recording(session, path, type, recording);

    // The started latch also fires when the output finishes without starting, so the wake-up alone
    // proves nothing and did_start decides.
    if (recording->wait(recording->started, kStartWait) && recording->did_start) {
        // The observer holds the recording weakly: a disconnect after the
        // recording is gone reports nothing.
        std::weak_ptr<Recording> weak = recording;
        auto lost = [weak, report = seams_.device_lost] {
            if (auto r = weak.lock()) report(r->session_id);
        };
        {
            std::lock_guard lock(recording->observer_mu);
            recording->disconnect_observer = capture.observe_disconnect(*device, lost);
        }
        write_text(device->name, name, name_size);
        // Published only once audio is being written, so stop and level never meet a half-started
        // recording.
        capture_ = std::move(recording);
        return kRecorderOk;
    }
    // A start that gives up never leaves a running session behind: it is torn
    // down or handed off.
    if (recording->did_finish) {
        recording->tear_down();
        return kRecorderNotRunning;
    }
    recording->output->stop_recording();
    // did_finish is read again because the finish may arrive just as the wait runs out.
    if (recording->wait(recording->finished, kUndoWait) || recording->did_finish) {
        recording->tear_down();
        return kRecorderNotRunning;
    }
    return hand_off(recording);
}

std::int32_t NativeCapture::stop_on_queue() {
    // Emptied first, so a new start is possible whatever the outcome of this stop.
    std::shared_ptr<Recording> recording = std::exchange(capture_, nullptr);
    if (!recording) return kRecorderBusyOrIdle;
    // The output may have ended by itself, for example after a write error; then there is nothing
    // to ask for or wait for.
    if (!recording->did_finish && recording->output->recording())
        recording->output->stop_recording();
    if (!recording->did_finish) recording->wait(recording->finished, kStopWait);
    if (!recording->did_finish) return hand_off(recording);
    recording->tear_down();
    return recording->finished_cleanly ? kRecorderOk : kRecorderBadPathOrUnclean;
}

float NativeCapture::level_on_queue() {
    const auto& recording = capture_;
    if (!recording || !recording->did_start || recording->did_finish) return 0;
    float level = 0;
    // The loudest channel wins: -30 dB and -45 dB give 0.5 and 0.25, so the level is 0.5.
    for (float power : recording->session->channel_average_power())
        level = std::max(level, normalize_meter_db(power));
    return level;
}

std::int32_t NativeCapture::hand_off(const std::shared_ptr<Recording>& recording) {
    // Set before the insertion, because finish_draining may run on another thread as soon as the
    // recording is in the set.
    recording->delete_when_finished = true;
    {
        std::lock_guard lock(draining_mu_);
        draining_.insert(recording);
    }
    // The finish may have come between the wait and the insertion.
    if (recording->did_finish) finish_draining(recording);
    return kRecorderHandedOff;
}

void NativeCapture::finish_draining(const std::shared_ptr<Recording>& recording) {
    // Whoever takes the recording out of the set finishes it, so this happens
    // once whether the finish comes before or after the hand-off.
    {
        std::lock_guard lock(draining_mu_);
        // An ordinary finish, never handed off, ends here too.
        if (draining_.erase(recording) == 0) return;
    }
    // Outside the lock, as tear_down calls into the drivers; the session stops before the file is
    // removed.
    recording->tear_down();
    if (recording->delete_when_finished && !recording->file_path.empty())
        (void)recording->drivers.files.remove(recording->file_path);
}

void NativeCapture::play_cue(std::int32_t kind) {
    CueDriver& cues = seams_.drivers().cues;
    cues.post_to_main([this, kind, &cues] {
        std::shared_ptr<CueSound> sound;
        {
            std::lock_guard lock(cues_mu_);
            // Sounds belong to the driver that made them, so a change of driver discards both.
            if (cue_driver_ != &cues) {
                start_cue_.reset();
                stop_cue_.reset();
                cue_driver_ = &cues;
            }
            // Made on first use and kept. A sound that could not be made stays null and is tried
            // again at the next cue.
            if (!start_cue_) start_cue_ = cues.make_sound(cue_wave(kStartCueHz));
            if (!stop_cue_) stop_cue_ = cues.make_sound(cue_wave(kStopCueHz));
            // Zero is the start cue, any other kind the stop cue. The local reference keeps the
            // sound alive once the lock is gone.
            sound = kind != 0 ? stop_cue_ : start_cue_;
        }
        if (!sound) return;
        // A cue still playing starts again from its beginning.
        sound->stop();
        sound->play();
    });
}

}  // namespace quendle::qn
