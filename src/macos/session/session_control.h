#pragma once
// Native dictation sessions: the recorder of the push-to-talk worker turned
// into recordings, their shared state, and what the commands, a lost input
// device and an account change do to them.
//
// Lock order: ACTIVE_NATIVE_RECORDING before PENDING_RESULTS before
// DICTATION_STATE. The recorder is only called from "quendle-ptt-recorder"
// and the finishing thread, which the stop gate keeps apart.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/guarded.h"
#include "common/result.h"
#include "common/time.h"
#include "dictation_state/types.h"
#include "macos/finishing/native_transcription.h"
#include "macos/push_to_talk/ptt_effects.h"
#include "macos/session/recording_target.h"
#include "polish/settings.h"
#include "shell/shell.h"

namespace quendle::macos {

inline constexpr std::uint64_t kRecordingLimitMs = 300'000;
inline constexpr Millis kMeterPeriod{40};

// What a realtime worker sends once: its transcription or an error text.
using RealtimeOutcome = Result<NativeTranscription, std::string>;

// Shared by a recording and its copies; the realtime worker keeps the sending
// end and its own reference to the stop flag.
struct RealtimeDictationHandle {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    // The finishing step takes the receiver out.
    Guarded<std::optional<std::future<RealtimeOutcome>>> result;
};

// The recording in flight, copied whole to the finishing thread.
struct ActiveNativeRecording {
    std::uint64_t session = 0;
    std::string audio_path;
    dictation_state::CapturedOwner owner;
    std::optional<std::string> device_name;
    std::string api_base_url;
    std::uint8_t provider = 0;
    std::string language;
    std::string target_language;
    polish::PolishSettings polish;
    std::shared_ptr<RealtimeDictationHandle> realtime;
};

// Keeps a new start off the recorder until the previous stop's recorder stop
// returned: raised by the stop, lowered by the finishing thread.
class NativeRecorderStopGate {
  public:
    void begin();
    void finish();
    // Blocks, with no time limit, while a stop is in progress.
    void wait();

  private:
    std::mutex mu_;
    std::condition_variable changed_;
    bool stopping_ = false;
};

// What the finishing thread is handed by a stop.
struct NativeFinishJob {
    shell::App* app = nullptr;
    ActiveNativeRecording recording;
    std::optional<CapturedTarget> target;
    std::uint64_t duration_ms = 0;
    bool device_lost = false;
    std::uint8_t mode = 0;
    std::uint64_t stop_instant_ms = 0;  // steady clock
};

// What a realtime worker thread is given to stream a recording.
struct RealtimeJob {
    shell::App* app = nullptr;
    dictation_state::CapturedOwner owner;
    std::string api_base_url;
    std::string language;
    std::string audio_path;
    std::shared_ptr<std::atomic<bool>> stop;
};
using RealtimeRunner = std::function<RealtimeOutcome(const RealtimeJob&)>;

class SessionControl;
using FinishBody = std::function<void(SessionControl&, NativeFinishJob)>;

// The session control's process-wide statics and seams, in one object that
// tests build fresh.
class SessionControl {
  public:
    SessionControl();
    SessionControl(Clock& clock, Spawner& spawner, PttEffects& effects);

    Guarded<std::optional<ActiveNativeRecording>> ACTIVE_NATIVE_RECORDING;
    NativeRecorderStopGate NATIVE_RECORDER_STOP_GATE;
    std::atomic<bool> NATIVE_RECORDING{false};
    std::atomic<std::uint8_t> NATIVE_RECORDING_MODE{0};
    // The session id of the latest start that passed its credential check; 0
    // before the first.
    std::atomic<std::uint64_t> NATIVE_LATEST_SESSION{0};
    std::atomic<std::uint64_t> NATIVE_DEVICE_LOST_SESSION{0};
    // When the running recording started (steady clock).
    Guarded<std::optional<std::uint64_t>> NATIVE_RECORDING_STARTED_AT;
    // Sessions cancelled after their recording ended; never shrinks.
    Guarded<std::set<std::uint64_t>> CANCELED_PROCESSING;

    Clock& clock;
    Spawner& spawner;
    PttEffects& effects;
    // The body of "quendle-native-dictation-transcribe".
    FinishBody finish_body;
    // The bodies of "quendle-speechmatics-realtime" and
    // "quendle-deepgram-realtime"; an empty slot means no realtime client.
    RealtimeRunner speechmatics_realtime;
    RealtimeRunner deepgram_realtime;
};

// The process's instance, created once and never destroyed.
SessionControl& session_control();

// Until the finishing step is there: the recorder is stopped, the realtime
// worker told to end, the stop cue played, the gate lowered, then the file
// deleted (unless the recorder kept it) and the reservation released.
void finish_without_transcribing(SessionControl& control, NativeFinishJob job);

// The worker's recorder calls.
bool native_dictation_start(shell::App& app, std::uint8_t mode, std::uint64_t session,
                            SessionControl& control = session_control());
void native_dictation_stop(shell::App& app, SessionControl& control = session_control());
void native_dictation_stop_at_limit(shell::App& app, SessionControl& control = session_control());
void native_dictation_stop_with_notice(shell::App& app,
                                       std::optional<dictation_state::Coded> notice,
                                       SessionControl& control = session_control());
void native_dictation_cancel(shell::App& app, SessionControl& control = session_control());

// One tick of "quendle-dictation-meter": the recorder's level to every window.
void emit_native_dictation_meter(shell::App& app, std::uint64_t session);

// The commands' and the device-lost handler's way in: true when the machine
// produced an effect (or, for cancel, a processing session was cancelled).
bool finish_native_dictation(shell::App& app, std::optional<std::uint64_t> session,
                             SessionControl& control = session_control());
bool cancel_native_dictation(shell::App& app, std::optional<std::uint64_t> session,
                             SessionControl& control = session_control());

// On "quendle-device-lost": stops the session's recording as disconnected.
void on_recording_device_lost(shell::App& app, std::uint64_t session,
                              SessionControl& control = session_control());

// An account change to `epoch`: a recording of an older epoch is cancelled,
// the overlay hidden on the event-loop thread when the published dictation
// belongs to an older epoch (or none is published), and an idle snapshot of
// the latest session under the new epoch published and, when the store
// accepts it, sent to every window as "dictation-state".
void on_auth_epoch_changed(shell::App& app, std::uint64_t epoch,
                           SessionControl& control = session_control());

// Milliseconds since the stored start instant, which is taken out; 0 without one.
std::uint64_t take_native_recording_duration(SessionControl& control);
// The duration first, then `stop`; returns the duration.
std::uint64_t finalize_native_recording(SessionControl& control, const std::function<void()>& stop);

// Stale recordings removed, then the recorder registered with the
// push-to-talk worker.
void install_native_dictation(SessionControl& control = session_control());

}  // namespace quendle::macos
