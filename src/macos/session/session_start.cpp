// The start of a native dictation, on "quendle-ptt-recorder": admission, the
// recorder on its file, the realtime worker, the cue, the meter and the phase
// "recording".
#include <filesystem>

#include "common/debug_log.h"
#include "common/unicode.h"
#include "config/native_session.h"
#include "config/settings.h"
#include "dictation_state/auth_epoch.h"
#include "dictation_state/delivery.h"
#include "dictation_state/readiness_gate.h"
#include "macos/session/microphone.h"
#include "macos/session/native_recording.h"
#include "macos/session/owner_credentials.h"
#include "macos/session/publish.h"
#include "macos/session/session_control.h"
#include "quendle/native/qn_native_dictation.h"
#include "text_insertion/insertion.h"

namespace quendle::macos {
namespace {

using dictation_state::Coded;
using dictation_state::Phase;

constexpr std::size_t kDeviceNameBytes = 256;
constexpr std::size_t kErrorBytes = 512;

// Carries one start through its failure exits. Until the start has claimed NATIVE_RECORDING it
// must leave through fail: clean_up_and_fail clears that flag and the captured target, which could
// belong to a recording already running.
struct Start {
    shell::App& app;
    SessionControl& control;
    std::uint8_t mode;
    std::uint64_t session;
    std::uint64_t gate_version = 0;

    // The failure rule: no owner, the phase with at most the error, and the
    // overlay only while the page left the gate as the start read it.
    bool fail(Phase phase, std::optional<Coded> error) {
        dictation_state::NativeUpdate update;
        update.error = std::move(error);
        const bool gate_unchanged = dictation_state::native_gate_version() == gate_version;
        publish_native(app, session, mode, std::nullopt, phase, std::move(update), gate_unchanged);
        return false;
    }

    // Undoes the admission.
    bool clean_up_and_fail(Coded error) {
        // The start instant and ACTIVE_NATIVE_RECORDING need no undoing, because the callers of
        // this all run before those two are filled.
        control.NATIVE_RECORDING.store(false);
        control.NATIVE_RECORDING_MODE.store(0);
        NATIVE_RECORDING_TARGET().with([](auto& target) { target.reset(); });
        dictation_state::discard_pending_session(session);
        return fail(Phase::error, std::move(error));
    }
};

// The microphone permission is asked first and outranks the recorder's status: a status of -6 with
// permission 1 reports permission_denied, not no_device. A status without its own case gives
// device_unavailable with no reason.
Coded recorder_failure(std::int32_t status) {
    const std::int32_t permission = microphone_permission_status();
    if (permission == 1 || permission == 2)
        return Coded("permission_denied").with("permission", "microphone");
    if (status == -6) return Coded("device_unavailable").with("reason", "no_device");
    if (status == -5) return Coded("device_unavailable").with("reason", "selected_missing");
    return Coded("device_unavailable");
}

// Reads up to the first NUL, so the buffer must hold one. The zero-filled buffers of the start
// give empty text when the recorder wrote nothing.
std::string buffer_text(const std::vector<char>& buffer) {
    return replace_invalid_utf8(std::string_view(buffer.data()));
}

// Returns null when there is no client for the provider or its thread could not be spawned. That
// does not fail the start: the recording goes on without a realtime handle and is left to batch
// transcription.
std::shared_ptr<RealtimeDictationHandle> start_realtime(SessionControl& control, RealtimeJob job,
                                                        config::DictationProvider provider) {
    const bool deepgram = provider == config::DictationProvider::deepgram_streaming;
    const RealtimeRunner& runner =
        deepgram ? control.deepgram_realtime : control.speechmatics_realtime;
    std::string error = "no realtime client";
    if (runner) {
        auto handle = std::make_shared<RealtimeDictationHandle>();
        // Handle and job point at the same flag, so raising it through a copy of the recording
        // reaches the worker.
        job.stop = handle->stop;
        // A promise cannot be copied; behind a shared pointer the thread body that owns it can be.
        auto sent = std::make_shared<std::promise<RealtimeOutcome>>();
        handle->result.with([&](auto& receiver) { receiver = sent->get_future(); });
        auto started = control.spawner.spawn(
            deepgram ? "quendle-deepgram-realtime" : "quendle-speechmatics-realtime",
            [runner, job = std::move(job), sent] { sent->set_value(runner(job)); });
        if (started) return handle;
        error = started.error();
    }
    debug_log("native dictation: realtime worker failed: " + error + "; using batch");
    return nullptr;
}

void start_meter(shell::App& app, SessionControl& control, std::uint64_t session) {
    (void)control.spawner.spawn("quendle-dictation-meter", [&app, &control, session] {
        // Two conditions end the loop. If session 7 stops and session 8 starts within one sleep,
        // NATIVE_RECORDING is true again, and the changed latest session is what ends the meter of
        // 7.
        while (control.NATIVE_RECORDING.load() && control.NATIVE_LATEST_SESSION.load() == session) {
            emit_native_dictation_meter(app, session);
            control.clock.sleep_for(kMeterPeriod);
        }
    });
}

}  // namespace

void emit_native_dictation_meter(shell::App& app, std::uint64_t session) {
    Json payload = Json::object();
    payload["level"] = static_cast<double>(qn_native_recorder_level());
    // Sent as text, since a JavaScript number holds integers exactly only up to 2^53.
    payload["sessionId"] = std::to_string(session);
    (void)app.emit("native-dictation-meter", payload);
}

// Returns false for a refused start and true once the recorder has run, even if an account change
// cancelled the session right away. The checks go from cheap to costly: gate and authorization
// before anything is claimed, then the reservation and credentials, and the recorder last. Each
// failure undoes what was claimed up to that point.
bool native_dictation_start(shell::App& app, std::uint8_t mode, std::uint64_t session,
                            SessionControl& control) {
    // Waits before reading any state, so the gate and epoch below are current rather than from
    // before the previous stop ended.
    control.NATIVE_RECORDER_STOP_GATE.wait();
    Start start{app, control, mode, session};
    const std::string target_language = config::translation_target_language();
    // Must be read before the gate. If the account changes between the two reads, the start holds
    // an old epoch and the check after the recorder starts catches it. In the reverse order the
    // old owner would be paired with the new epoch and pass.
    const std::uint64_t epoch = dictation_state::auth_epoch();
    const dictation_state::GateSnapshot gate = dictation_state::native_gate_snapshot();
    // Set before the first possible failure, because fail compares it with the live version to
    // decide whether the overlay is shown.
    start.gate_version = gate.gate_version;

    if (gate.block_reason) {
        if (dictation_state::native_dictation_is_preparing(*gate.block_reason))
            return start.fail(Phase::preparing, std::nullopt);
        return start.fail(Phase::error, Coded("not_ready").with("reason", *gate.block_reason));
    }
    if (!gate.gate_owner)
        return start.fail(Phase::error, Coded("not_ready").with("reason", "sign_in_required"));
    const dictation_state::CapturedOwner owner{*gate.gate_owner, config::dictation_server_id(),
                                               epoch};
    if (!config::NATIVE_SESSION_AUTHORIZED().load())
        return start.fail(Phase::error, Coded("unauthorized"));
    // A recording already runs: it is left alone and nothing is published.
    if (control.NATIVE_RECORDING.exchange(true)) return false;

    const auto reserved = dictation_state::PENDING_RESULTS().with(
        [&](dictation_state::PendingResults& p) { return p.reserve(owner.scope, session, epoch); });
    if (!reserved) {
        // No reservation was made, so lowering the flag is the whole undo.
        control.NATIVE_RECORDING.store(false);
        return start.fail(Phase::error,
                          Coded("history_write_failed").with("reason", "pending_full"));
    }
    const auto base_url = config::dictation_api_base_url();
    if (!base_url)
        return start.clean_up_and_fail(Coded("network").with("reason", "not_configured"));
    const config::DictationProvider provider = config::dictation_provider();
    const std::string language = config::dictation_language();
    const polish::PolishSettings polish = polish::settings();
    if (auto credentials = native_credentials(app, owner); !credentials)
        return start.clean_up_and_fail(credentials.error());

    // Stored after the credential check, so a start refused earlier leaves the previous id. A
    // failure further down does not restore it.
    control.NATIVE_LATEST_SESSION.store(session);
    control.NATIVE_RECORDING_MODE.store(mode);
    auto target = capture_recording_target();
    // The window number is read before the target is moved into its slot. A failed capture does
    // not stop the start: it is kept as a report, with window 0.
    BOARD_TARGET_WINDOW().store(target ? target.value().window : 0);
    NATIVE_RECORDING_TARGET().with([&](auto& slot) { slot = std::move(target); });

    const bool streaming = provider == config::DictationProvider::speechmatics_streaming ||
                           provider == config::DictationProvider::deepgram_streaming;
    std::string path = native_recording_path(session);
    // Changed before the path is used, so the recorder, the realtime worker and a later deletion
    // all name the same file.
    if (streaming) path = std::filesystem::path(path).replace_extension("wav").string();
    if (auto folder = create_native_recording_directory(); !folder) {
        debug_log("native dictation: could not create temporary audio directory: " +
                  folder.error());
        return start.clean_up_and_fail(Coded("device_unavailable").with("reason", "storage"));
    }
    // The recorder takes a C string, which would end at an embedded NUL and name a different file.
    if (!is_valid_utf8(path) || path.find('\0') != std::string::npos)
        return start.clean_up_and_fail(Coded("device_unavailable").with("reason", "storage"));
    std::optional<std::string> uid = config::native_microphone_uid();
    // A uid with a NUL would likewise be cut short; it is dropped, and the recorder gets a null
    // uid instead.
    if (uid && uid->find('\0') != std::string::npos) uid.reset();

    // Cleared before the recorder starts, not after: a device lost while it
    // starts still marks this session.
    control.NATIVE_DEVICE_LOST_SESSION.store(0);
    std::vector<char> name(kDeviceNameBytes, '\0');
    std::vector<char> error(kErrorBytes, '\0');
    const std::int32_t status =
        qn_native_recorder_start(path.c_str(), uid ? uid->c_str() : nullptr, session, streaming,
                                 name.data(), name.size(), error.data(), error.size());
    if (status != 0) {
        if (status != -8) delete_native_recording(path, "start failed");
        debug_log("native dictation: start failed (" + std::to_string(status) + ") " +
                  buffer_text(error));
        return start.clean_up_and_fail(recorder_failure(status));
    }

    std::string device = trim_unicode_whitespace(buffer_text(name));
    // A name that is blank after trimming is left out, so the pages do not receive an empty device
    // name.
    std::optional<std::string> device_name =
        device.empty() ? std::nullopt : std::optional(std::move(device));
    // Two clocks on purpose: the wall time goes to the pages, while the steady one measures the
    // duration and is unaffected by changes to the system time.
    const std::uint64_t started_at_ms = control.clock.wall_ms();
    control.NATIVE_RECORDING_STARTED_AT.with([&](auto& at) { at = control.clock.steady_ms(); });

    std::shared_ptr<RealtimeDictationHandle> realtime;
    // Spawned after the recorder is running, so a failed start leaves no worker to stop. The empty
    // last field is the stop flag, which start_realtime fills in.
    if (streaming)
        realtime = start_realtime(control, RealtimeJob{&app, owner, *base_url, language, path, {}},
                                  provider);
    // From here on_auth_epoch_changed can find the recording. The epoch check has to follow this
    // store; made earlier, it would leave a gap in which an account change sees no recording and
    // the start sees no change.
    control.ACTIVE_NATIVE_RECORDING.with([&](auto& active) {
        active = ActiveNativeRecording{session,   path,
                                       owner,     device_name,
                                       *base_url, static_cast<std::uint8_t>(provider),
                                       language,  target_language,
                                       polish,    realtime};
    });
    // An account change while the recorder started saw no recording to
    // cancel; the recording of the old account ends here instead.
    if (dictation_state::captured_before(epoch, dictation_state::auth_epoch())) {
        (void)cancel_native_dictation(app, session, control);
        // The recorder did start, so this counts as started, but there is no cue, no meter and no
        // recording phase.
        return true;
    }
    debug_log("native dictation: " + std::string(config::dictation_provider_name(provider)) +
              " recording started -> " + path);
    play_cue(0);
    // Needs NATIVE_RECORDING and NATIVE_LATEST_SESSION already set for this session, or the loop
    // would end at its first test.
    start_meter(app, control, session);
    dictation_state::NativeUpdate update;
    update.started_at_ms = started_at_ms;
    // 300,000 ms, so the pages are told of a five-minute limit.
    update.limit_ms = kRecordingLimitMs;
    update.device_name = std::move(device_name);
    publish_native(app, session, mode, owner, Phase::recording, std::move(update), true);
    return true;
}

}  // namespace quendle::macos
