// The realtime side of the finishing step: the worker's outcome, awaited on
// the clock seam, and the confirmation of a realtime transcript to the
// service, sent on a thread of its own that nothing waits for.

#include <chrono>
#include <exception>
#include <future>

#include "analytics/voice/measures.h"
#include "common/debug_log.h"
#include "desktop_auth/authorized_request.h"
#include "dictation_state/owner.h"
#include "macos/finishing/finishing_step.h"
#include "macos/realtime/realtime_completion.h"
#include "macos/session/owner_credentials.h"
#include "speech_diagnostics/log.h"

namespace quendle::macos {
namespace {

inline constexpr std::uint64_t kRealtimeWaitMs = 20'000;
// How often the wait looks at the worker's answer.
inline constexpr Millis kRealtimePoll{5};

// The job holds its own copies of the owner, URL and body because its thread can outlast the
// recording and the transcription. Only the app is a pointer, so it must outlive that thread.
struct ConfirmationJob {
    shell::App* app;
    dictation_state::CapturedOwner owner;
    std::string url;
    SortedJson body;
};

// Runs on the spawned thread, so the owner is checked again here: the account may have changed
// since the job was built. A changed owner or missing credentials end it without a request, and
// the outcome of a request is only logged.
void confirm_realtime_completion(const ConfirmationJob& job) {
    if (!dictation_state::owner_is_current(job.owner)) return;
    auto credentials = native_credentials(*job.app, job.owner);
    if (!credentials) return;
    const auto sent = desktop_auth::send_authorized_request(
        job.owner.server_id, credentials.value().legacy_token, job.owner.scope,
        credentials.value().account_id, build_realtime_completion_request(job.url, job.body));
    if (!sent)
        debug_log("native dictation: realtime completion failed: " + sent.error().to_string());
    else if (sent.value().status >= 200 && sent.value().status <= 299)
        debug_log("native dictation: realtime completion confirmed");
    else
        debug_log("native dictation: realtime completion HTTP " +
                  std::to_string(sent.value().status));
}

}  // namespace

// An empty return means that no realtime transcript can be had, whether there was no worker answer
// to wait for, the time ran out, or the worker failed.
std::optional<NativeTranscription> wait_for_realtime_result(SessionControl& control,
                                                            const ActiveNativeRecording& recording,
                                                            NativeDictationTiming& timing) {
    // The future is moved out and the slot reset, since a moved-from optional still counts as
    // holding a value. A second call then finds the slot empty and returns at once.
    std::optional<std::future<RealtimeOutcome>> receiver =
        recording.realtime->result.with([](auto& slot) {
            std::optional<std::future<RealtimeOutcome>> taken = std::move(slot);
            slot.reset();
            return taken;
        });
    // Waiting on a future without shared state is undefined, so validity is checked first.
    if (!receiver || !receiver->valid()) return std::nullopt;
    analytics::voice::request_started(recording.session, "stream_finalize_wait");
    timing.mark("stream_finalize_wait", std::nullopt);

    const std::uint64_t started = control.clock.steady_ms();
    // The zero wait only asks whether the answer is there; time passes through the control's
    // clock. Readiness is tested before the limit, so an answer that is there at the last look is
    // still taken. With a start at 1000, the wait gives up at the first look at 21000 or later.
    while (receiver->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (control.clock.steady_ms() - started >= kRealtimeWaitMs) {
            timing.mark("stream_unavailable_batch_fallback", std::nullopt);
            debug_log("native dictation: realtime unavailable: no answer within 20 s; using batch");
            return std::nullopt;
        }
        control.clock.sleep_for(kRealtimePoll);
    }
    // A placeholder that lets the variable outlive the try block; it is replaced by the worker's
    // answer or never read.
    RealtimeOutcome outcome = make_err(std::string());
    try {
        // get() rethrows what the worker stored, including the broken promise left by a worker
        // that ended without an answer.
        outcome = receiver->get();
    } catch (const std::exception& e) {
        timing.mark("stream_unavailable_batch_fallback", std::nullopt);
        debug_log(std::string("native dictation: realtime unavailable: ") + e.what() +
                  "; using batch");
        return std::nullopt;
    }
    if (!outcome) {
        // An error the worker reported itself is marked "stream_failed", unlike a timeout or an
        // exception, which are marked "stream_unavailable".
        timing.mark("stream_failed_batch_fallback", std::nullopt);
        debug_log("native dictation: realtime failed: " + outcome.error() + "; using batch");
        return std::nullopt;
    }
    speech_diagnostics::emit(std::to_string(recording.session), "stream_selected",
                             SortedJson{{"transcription_id", outcome.value().id}});
    timing.mark("stream_ready", std::nullopt);
    return std::move(outcome.value());
}

void start_realtime_confirmation(SessionControl& control, shell::App& app,
                                 const ActiveNativeRecording& recording,
                                 const NativeTranscription& transcription,
                                 std::uint64_t duration_ms) {
    ConfirmationJob job{
        &app, recording.owner,
        realtime_completion_url(recording.api_base_url,
                                static_cast<config::DictationProvider>(recording.provider),
                                transcription.id),
        realtime_completion_body(transcription, duration_ms)};
    // Not started is not a failure of the dictation: the transcript is used anyway.
    (void)control.spawner.spawn("quendle-realtime-confirmation",
                                [job = std::move(job)] { confirm_realtime_completion(job); });
}

}  // namespace quendle::macos
