// The simulated microphones, the sound in the room they hear, the recording
// files' system calls and the cue player.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>

#include "common/unique_fd.h"
#include "sim/platform_state.h"
#include "sim/sound_file.h"

namespace quendle::sim {
namespace {

// Sound is paced in whole buffers of this many milliseconds: deliver works out due times in
// milliseconds, and render turns them into frames. At a device rate of 48000, for example, that is
// 48 frames per millisecond and 480 per buffer.
constexpr std::uint64_t kBufferMs = 10;
// Integer division, so frame positions match the clock exactly when the device rate is a multiple
// of 1000.
constexpr std::int64_t kFramesPerMs = kDeviceRate / 1000;
constexpr std::size_t kBufferFrames = kBufferMs * kFramesPerMs;

// Samples are interleaved, so samples.size() is frames times channels. The default of one channel
// is what silence and file sound use; tones set their own count.
struct Buffer {
    std::int32_t channels = 1;
    std::vector<float> samples;
};

// The room as a microphone hears it over one buffer from `first` (in frames
// of the clock's monotonic time).
Buffer render(const RoomSound& room, std::int64_t first) {
    Buffer b;
    // Negative when the buffer is due before the sound began, which happens when a late timer
    // catches up across a play call. With first = 960 and start_frame = 1200 the offset is -240:
    // the file branch leaves frames 0 to 239 silent and puts sample 0 at frame 240.
    const std::int64_t offset = first - room.start_frame;
    switch (room.kind) {
        case RoomSound::Kind::silence:
            b.samples.assign(kBufferFrames, 0.0f);
            break;
        case RoomSound::Kind::file: {
            b.samples.assign(kBufferFrames, 0.0f);
            const auto& samples = *room.samples;
            const auto size = static_cast<std::int64_t>(samples.size());
            for (std::size_t k = 0; k < kBufferFrames; ++k) {
                const std::int64_t i = offset + static_cast<std::int64_t>(k);
                // Frames outside the file keep the zeros from assign, so a file plays once and is
                // followed by silence.
                if (i >= 0 && i < size) b.samples[k] = samples[static_cast<std::size_t>(i)];
            }
            break;
        }
        case RoomSound::Kind::tones: {
            // One channel per level. play_tones turns an empty list into silence, which keeps this
            // count above zero; channel_powers divides by it.
            b.channels = static_cast<std::int32_t>(room.levels_db.size());
            b.samples.resize(kBufferFrames * room.levels_db.size());
            // A sine's RMS is its amplitude over √2.
            std::vector<double> amplitudes;
            // Levels are RMS in dBFS. A level of -20 gives 0.1 * 1.4142 = 0.1414 as the peak, and
            // channel_powers measures it as -20 again over whole periods.
            for (double level : room.levels_db)
                amplitudes.push_back(std::numbers::sqrt2 * std::pow(10.0, level / 20));
            std::size_t at = 0;
            for (std::size_t k = 0; k < kBufferFrames; ++k) {
                // Time runs from the start of the sound, not of the buffer, so the sine's phase
                // carries on unbroken from one buffer to the next.
                const double t =
                    static_cast<double>(offset + static_cast<std::int64_t>(k)) / kDeviceRate;
                // Computed once per frame and scaled for each channel, so the channels are in
                // phase and differ only in level.
                const double wave = std::sin(2 * std::numbers::pi * room.frequency * t);
                for (double amplitude : amplitudes)
                    b.samples[at++] = static_cast<float>(amplitude * wave);
            }
            break;
        }
    }
    return b;
}

// Each channel's RMS in dBFS.
std::vector<float> channel_powers(const Buffer& b) {
    std::vector<float> powers;
    const auto channels = static_cast<std::size_t>(b.channels);
    // Undoes the interleaving: with two channels, frame 3 of channel 1 is sample 3 * 2 + 1 = 7.
    const std::size_t frames = b.samples.size() / channels;
    for (std::size_t c = 0; c < channels; ++c) {
        double sum = 0;
        for (std::size_t k = 0; k < frames; ++k) {
            const double v = b.samples[k * channels + c];
            sum += v * v;
        }
        // An RMS of 0.1 gives -20. A silent channel gives minus infinity, because log10(0) does,
        // so readers of the powers must cope with that value.
        powers.push_back(static_cast<float>(20 * std::log10(std::sqrt(sum / frames))));
    }
    return powers;
}

// The first device with this uid wins. A device without a uid matches nothing, and one without a
// name gets an empty name.
std::optional<qn::CaptureDevice> find_device(const std::vector<qn::AudioDevice>& devices,
                                             const std::string& uid) {
    for (const auto& d : devices) {
        if (d.uid == uid) return qn::CaptureDevice{uid, d.name.value_or("")};
    }
    return std::nullopt;
}

using Self = std::shared_ptr<std::atomic<Platform*>>;

}  // namespace

// One capture on one device. start_running allows capture, start_capture stores the sink and
// begins the deliver chain, and request_finish stops the buffers and has finish tell the sink.
// This object holds the strong reference to the MicSession, while scheduled steps and the
// platform's list hold weak ones, so pending steps do nothing once it is gone. Session state is
// guarded by the platform's mu_, and the sink is called with mu_ released.
class CaptureSessionPart final : public qn::CaptureSession {
  public:
    CaptureSessionPart(Platform& p, std::shared_ptr<MicSession> s) : p_(p), s_(std::move(s)) {}
    // Clearing the flags and the sink under mu_ stops a deliver or finish that has already locked
    // its weak pointer but not yet read the state. A call to the sink that is already under way
    // goes on with its own reference.
    ~CaptureSessionPart() override {
        std::lock_guard lock(p_.mu_);
        s_->running = false;
        s_->capturing = false;
        s_->sink.reset();
    }

    // A value from begin is a planned fault for the named call, which then reports failure in its
    // own way.
    bool add_input() override { return !p_.begin("capture.add_input"); }
    bool add_output() override { return !p_.begin("capture.add_output"); }

    std::vector<qn::RecordingFileType> available_file_types() override {
        if (p_.begin("capture.file_types")) return {};
        return {qn::RecordingFileType::wav, qn::RecordingFileType::m4a};
    }

    void start_running() override {
        if (p_.begin("capture.start_running")) return;
        std::lock_guard lock(p_.mu_);
        // Once the device is lost the session cannot be started again: lost is set by
        // disconnect_devices and running stays false.
        s_->running = !s_->lost;
    }

    bool running() override {
        (void)p_.begin("capture.running");
        std::lock_guard lock(p_.mu_);
        return s_->running;
    }

    void stop_running() override {
        (void)p_.begin("capture.stop_running");
        std::lock_guard lock(p_.mu_);
        // The sink is kept, so request_finish can still reach it after a stop. Stopping does not
        // itself tell the sink to finish.
        s_->running = false;
        s_->capturing = false;
    }

    void start_capture(std::shared_ptr<qn::CaptureSink> sink) override {
        const Platform::Plan plan = p_.plan("capture.output_start");
        {
            std::lock_guard lock(p_.mu_);
            // Stored before the checks below, so finish can reach the sink even when the output
            // never starts.
            s_->sink = std::move(sink);
            // A fault is an output that never starts.
            if (plan.fault || !s_->running) return;
            s_->capturing = true;
        }
        // Without a delay, deliver runs on the caller's thread, and the sink may get its first
        // buffer before start_capture returns. The block above has to release mu_ first, because
        // deliver takes it and then calls the sink.
        if (plan.delay.count() > 0) {
            later(plan.delay,
                  [](const Self& self, const std::weak_ptr<MicSession>& s) { deliver(self, s); });
        } else {
            deliver(p_.self_, s_);
        }
    }

    void request_finish() override {
        const Platform::Plan plan = p_.plan("capture.output_finish");
        {
            std::lock_guard lock(p_.mu_);
            // Cleared at once, before any planned delay, so no new buffer is rendered while the
            // finish is pending. A faulted finish stops the buffers too.
            s_->capturing = false;
            // A fault is an output that never finishes.
            if (plan.fault) return;
        }
        if (plan.delay.count() > 0) {
            later(plan.delay, [](const Self& self, const std::weak_ptr<MicSession>& s) {
                finish(self, s, false);
            });
        } else {
            finish(p_.self_, s_, false);
        }
    }

    std::vector<float> channel_average_power() override {
        (void)p_.begin("capture.channel_power");
        std::lock_guard lock(p_.mu_);
        // The levels of the latest rendered buffer, copied under mu_; before the first buffer
        // there are none from deliver.
        return s_->powers;
    }

    // Hands the sink every buffer that is due by now, then waits for the next
    // on the scheduler. Buffers follow each other without gaps whenever the
    // timer fires, so a late timer catches up.
    static void deliver(const Self& self, const std::weak_ptr<MicSession>& weak) {
        // Each pass hands over one buffer or schedules a wait. With an origin of 1000, three
        // buffers done and a clock at 1045, it delivers those due at 1030 and 1040, finds the next
        // due at 1050 and waits 5 ms.
        for (;;) {
            // Loaded again on each pass, since the platform or the session may go away while the
            // sink is being called.
            Platform* p = self->load();
            auto s = weak.lock();
            if (!p || !s) return;
            Buffer buffer;
            std::shared_ptr<qn::CaptureSink> sink;
            std::optional<Millis> wait;
            {
                std::lock_guard lock(p->mu_);
                // Checked under mu_ before each buffer, so a stop made from within the sink or on
                // another thread ends the loop without scheduling another timer.
                if (!s->capturing || !s->sink) return;
                const std::uint64_t now = p->clock_.steady_ms();
                // The origin is the time of the first delivery, so a planned start delay shifts
                // the whole series instead of causing a burst of overdue buffers.
                if (!s->origin_ms) s->origin_ms = now;
                // Counted from the origin rather than from the last timer, so lateness does not
                // add up.
                const std::uint64_t due = *s->origin_ms + s->next_buffer * kBufferMs;
                if (due > now) {
                    wait = Millis(due - now);
                } else {
                    // The position comes from the due time, but the room is the one set now: a
                    // late buffer is rendered from whatever sound has since replaced the earlier
                    // one.
                    buffer = render(p->state_->room, static_cast<std::int64_t>(due) * kFramesPerMs);
                    s->powers = channel_powers(buffer);
                    ++s->next_buffer;
                    // Counted across all sessions, and before the sink has received the buffer.
                    ++p->state_->buffers_delivered;
                    // This copy keeps the sink alive for the call below, even if the session drops
                    // its own reference meanwhile.
                    sink = s->sink;
                }
            }
            if (wait) {
                // The timer holds only a weak session pointer, so a waiting timer does not keep a
                // closed session alive.
                p->scheduler_.schedule("sim-microphone", *wait,
                                       [self, weak] { deliver(self, weak); });
                return;
            }
            // Called without mu_, so the sink can call session methods that take the lock.
            sink->device_audio(qn::DeviceAudio{kDeviceRate, buffer.channels, buffer.samples});
        }
    }

    // Tells the sink to finish, once.
    static void finish(const Self& self, const std::weak_ptr<MicSession>& weak, bool lost) {
        Platform* p = self->load();
        auto s = weak.lock();
        if (!p || !s) return;
        std::shared_ptr<qn::CaptureSink> sink;
        {
            std::lock_guard lock(p->mu_);
            // Both request_finish and a disconnect can get here; the first one with a sink wins
            // and its lost value is the one reported. Without a sink nothing is marked, so a
            // finish made before start_capture is not remembered.
            if (s->ended || !s->sink) return;
            s->ended = true;
            sink = s->sink;
        }
        sink->finish_now(lost);
    }

  private:
    template <class Step>
    void later(Millis delay, Step step) {
        // The step captures the shared platform pointer and a weak session, not this, because it
        // may run after this object is destroyed.
        p_.scheduler_.schedule(
            "sim-microphone", delay,
            [self = p_.self_, weak = std::weak_ptr<MicSession>(s_), step] { step(self, weak); });
    }

    Platform& p_;
    std::shared_ptr<MicSession> s_;
};

// Answers device lookups from the platform's current device list and creates the sessions. A
// session and a disconnect observer are independent: disconnect_devices finds each through its own
// list, by uid.
class CapturePart final : public qn::CaptureDriver {
  public:
    explicit CapturePart(Platform& p) : p_(p) {}

    Clock& clock() override { return p_.clock_; }
    Scheduler& scheduler() override { return p_.scheduler_; }

    std::optional<qn::CaptureDevice> device_with_uid(const std::string& uid) override {
        if (p_.begin("capture.device_with_uid")) return std::nullopt;
        std::lock_guard lock(p_.mu_);
        return find_device(p_.state_->input_devices, uid);
    }

    std::optional<qn::CaptureDevice> default_device() override {
        if (p_.begin("capture.default_device")) return std::nullopt;
        std::lock_guard lock(p_.mu_);
        const auto& s = *p_.state_;
        // A default uid that names no listed device gives no device, the same answer as having no
        // default.
        return s.default_input ? find_device(s.input_devices, *s.default_input) : std::nullopt;
    }

    // Checks run in order: planned fault, microphone permission, then the device. An unanswered
    // permission question is therefore recorded and settled even when the device has gone.
    Result<std::unique_ptr<qn::CaptureSession>, std::string> make_input_session(
        const qn::CaptureDevice& device) override {
        if (p_.begin("capture.device_input"))
            return make_err(std::string("The device input could not be made."));
        std::lock_guard lock(p_.mu_);
        auto& s = *p_.state_;
        // Like every simulated prompt, this one is dismissed: asking settles
        // an open question as "no".
        if (s.microphone == 0) {
            s.prompts.push_back("microphone");
            // The state holds the numbers named in platform_services.cpp: 0 is not determined, 2
            // denied and 3 authorized. The first request turns 0 into 2 and then fails at the
            // check below.
            s.microphone = 2;
        }
        if (s.microphone != 3)
            return make_err(std::string("The application is not authorized to record audio."));
        // Looked up again because the caller may have got the device before the list changed.
        if (!find_device(s.input_devices, device.uid))
            return make_err(std::string("The device is no longer connected."));
        auto session = std::make_shared<MicSession>();
        session->uid = device.uid;
        // Closed sessions leave expired entries behind; clearing them here keeps the list from
        // growing with every session made.
        std::erase_if(s.mic_sessions, [](const auto& w) { return w.expired(); });
        s.mic_sessions.push_back(session);
        return std::unique_ptr<qn::CaptureSession>(
            std::make_unique<CaptureSessionPart>(p_, std::move(session)));
    }

    // Only registers the callback; a device that is already gone at this point is not reported.
    // The callback runs on the thread that calls disconnect_devices, without mu_ held.
    qn::ObserverToken observe_disconnect(const qn::CaptureDevice& device,
                                         std::function<void()> lost) override {
        (void)p_.begin("capture.observe_disconnect");
        std::lock_guard lock(p_.mu_);
        auto& s = *p_.state_;
        const qn::ObserverToken token = s.next_observer++;
        s.disconnect_observers[token] = {device.uid, std::move(lost)};
        return token;
    }

    void remove_observer(qn::ObserverToken token) override {
        (void)p_.begin("capture.remove_observer");
        std::lock_guard lock(p_.mu_);
        // disconnect_devices copies the callbacks before running them, so one removed while a
        // disconnect is under way may still be called.
        p_.state_->disconnect_observers.erase(token);
    }

  private:
    Platform& p_;
};

// Works on real files through the system calls, with planned faults placed in front. Descriptors
// belong to the caller, who must pass each one to close.
class RecordingFilePart final : public qn::RecordingFileDriver {
  public:
    explicit RecordingFilePart(Platform& p) : p_(p) {}

    Result<int, std::string> create(const std::string& path) override {
        if (p_.begin("file.create")) return make_err(std::string(std::strerror(EACCES)));
        // O_EXCL makes this fail when the path already exists, so an earlier recording is not
        // overwritten. Mode 0600 limits the new file to its owner.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return make_err(std::string(std::strerror(errno)));
        return fd;
    }

    bool write(int fd, std::span<const std::uint8_t> bytes) override {
        if (p_.begin("file.write")) return false;
        return write_all(
            fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    std::int64_t seek(int fd, std::int64_t offset, int whence) override {
        // The same -1 that lseek returns on failure.
        if (p_.begin("file.seek")) return -1;
        return ::lseek(fd, offset, whence);
    }

    bool close(int fd) override {
        // The descriptor is really closed even under a planned fault. Only the reported result
        // changes, so a simulated failure does not leak it.
        const bool fault = p_.begin("file.close").has_value();
        return ::close(fd) == 0 && !fault;
    }

    bool remove(const std::string& path) override {
        // A planned fault leaves the file in place.
        if (p_.begin("file.remove")) return false;
        return ::unlink(path.c_str()) == 0;
    }

  private:
    Platform& p_;
};

// Cues are recorded rather than played: make_sound keeps the WAV data, and each play or stop adds
// an event that refers to it by index.
class CuePart final : public qn::CueDriver {
  public:
    explicit CuePart(Platform& p) : p_(p) {}

    void post_to_main(std::function<void()> work) override {
        shell::App* app;
        {
            std::lock_guard lock(p_.mu_);
            app = p_.state_->main_app;
        }
        // With no main app the work runs at once on the calling thread. The app is used after mu_
        // is released, so it has to outlive this call.
        if (app) {
            app->post_to_main(std::move(work));
        } else {
            work();
        }
    }

    std::shared_ptr<qn::CueSound> make_sound(std::string wav) override {
        (void)p_.begin("cue.make_sound");
        std::lock_guard lock(p_.mu_);
        auto& sounds = p_.state_->cue_sounds;
        sounds.push_back(std::move(wav));
        // The id is the sound's index in cue_sounds, 0 for the first, so entries must not be
        // removed or reordered while events refer to them.
        return std::make_shared<Sound>(p_.self_, sounds.size() - 1);
    }

  private:
    // Held by the recorder beyond the platform's life: it asks whether the
    // platform is still there.
    class Sound final : public qn::CueSound {
      public:
        Sound(Self self, std::size_t id) : self_(std::move(self)), id_(id) {}
        void stop() override { record("stop"); }
        void play() override { record("play"); }

      private:
        // Does nothing once the platform is gone. The lock is taken twice, so that neither the app
        // nor the clock is asked while mu_ is held.
        void record(const std::string& action) {
            Platform* p = self_->load();
            if (!p) return;
            (void)p->begin("cue." + action);
            shell::App* app;
            {
                std::lock_guard lock(p->mu_);
                app = p->state_->main_app;
            }
            const bool on_loop = app && app->on_main_thread();
            const std::uint64_t at = p->clock_.steady_ms();
            std::lock_guard lock(p->mu_);
            p->state_->cue_events.push_back(CueEvent{action, id_, at, on_loop});
        }
        Self self_;
        std::size_t id_;
    };

    Platform& p_;
};

// The part keeps a reference to the platform, so the platform must outlive it.
std::unique_ptr<qn::CaptureDriver> make_capture_part(Platform& platform) {
    return std::make_unique<CapturePart>(platform);
}

std::unique_ptr<qn::RecordingFileDriver> make_recording_file_part(Platform& platform) {
    return std::make_unique<RecordingFilePart>(platform);
}

std::unique_ptr<qn::CueDriver> make_cue_part(Platform& platform) {
    return std::make_unique<CuePart>(platform);
}

// Marks the matching sessions as lost and collects them with the matching observers under mu_,
// then calls out with the lock released, since finish takes it and the callbacks may use the
// platform. Sessions on other devices are left running.
void Platform::disconnect_devices(const std::vector<std::string>& uids) {
    if (uids.empty()) return;
    std::vector<std::weak_ptr<MicSession>> ended;
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mu_);
        auto& s = *state_;
        auto gone = [&](const std::string& uid) {
            return std::find(uids.begin(), uids.end(), uid) != uids.end();
        };
        for (const auto& weak : s.mic_sessions) {
            auto session = weak.lock();
            if (!session || !gone(session->uid)) continue;
            // Stays set, which is what keeps start_running from reviving the session.
            session->lost = true;
            session->running = false;
            session->capturing = false;
            ended.push_back(session);
        }
        for (const auto& [token, observer] : s.disconnect_observers) {
            if (gone(observer.uid)) observers.push_back(observer.lost);
        }
    }
    // The output ends with what it heard before the disconnect is posted.
    for (const auto& session : ended) CaptureSessionPart::finish(self_, session, true);
    for (const auto& lost : observers) lost();
}

Result<void, std::string> Platform::play_file(const std::string& path) {
    // Decoded before mu_ is taken, so a slow decode does not hold up the microphones, and a failed
    // one leaves the current sound playing. render reads the result as one sample per device
    // frame.
    auto samples = decode_sound_file(path);
    if (!samples) return make_err(samples.error());
    RoomSound room;
    room.kind = RoomSound::Kind::file;
    room.path = path;
    room.samples = std::make_shared<const std::vector<float>>(std::move(samples).value());
    // The sound starts now on the same frame scale as the buffers' due times, which lets render
    // subtract the two.
    room.start_frame = static_cast<std::int64_t>(clock_.steady_ms()) * kFramesPerMs;
    std::lock_guard lock(mu_);
    state_->room = std::move(room);
    return {};
}

// One RMS level in dBFS per channel: {-20, -40} makes a two-channel sound. An empty list means
// silence.
void Platform::play_tones(double frequency, std::vector<double> channel_levels_db) {
    RoomSound room;
    room.kind = channel_levels_db.empty() ? RoomSound::Kind::silence : RoomSound::Kind::tones;
    room.frequency = frequency;
    room.levels_db = std::move(channel_levels_db);
    room.start_frame = static_cast<std::int64_t>(clock_.steady_ms()) * kFramesPerMs;
    std::lock_guard lock(mu_);
    state_->room = std::move(room);
}

void Platform::stop_sound() {
    std::lock_guard lock(mu_);
    // Sessions keep delivering buffers; only the room they are rendered from changes.
    state_->room = RoomSound{};
}

std::optional<std::string> Platform::playing() {
    const auto now = static_cast<std::int64_t>(clock_.steady_ms()) * kFramesPerMs;
    std::lock_guard lock(mu_);
    const RoomSound& room = state_->room;
    // The kind is tested first because only file sound has samples to measure. The end is
    // exclusive: a file of 4800 samples started at frame 48000 is over at frame 52800. Tones are
    // not reported.
    if (room.kind != RoomSound::Kind::file ||
        now >= room.start_frame + static_cast<std::int64_t>(room.samples->size()))
        return std::nullopt;
    return room.path;
}

std::size_t Platform::buffers_delivered() {
    std::lock_guard lock(mu_);
    return state_->buffers_delivered;
}

qn::DictationDrivers Platform::dictation_drivers() {
    return qn::DictationDrivers{*capture_, *files_, *cues_};
}

std::vector<std::string> Platform::cue_sounds() {
    std::lock_guard lock(mu_);
    return state_->cue_sounds;
}

std::vector<CueEvent> Platform::cue_events() {
    std::lock_guard lock(mu_);
    return state_->cue_events;
}

}  // namespace quendle::sim

// Joins the qn side to the simulation: callers get the drivers of the platform that
// sim::platform() returns.
quendle::qn::DictationDrivers quendle::qn::platform_dictation_drivers() {
    return sim::platform().dictation_drivers();
}
