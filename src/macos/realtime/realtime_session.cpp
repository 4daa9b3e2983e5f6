/*
 * Runs one streamed dictation from opening its session to the final text.
 * run_speechmatics_realtime_with takes a prepared response or requests a new session, confirms a
 * ticket on a side thread while audio already streams, and runs one or two recognition channels.
 * When there is an English refinement channel, select_native_stream decides whose transcript is
 * kept. The activation is awaited only once a transcript has been chosen, and its failure still
 * fails the dictation. run_speechmatics_realtime supplies the process's own settings, credentials
 * and prepared slot.
 */
#include "macos/realtime/realtime_session.h"

#include "common/url.h"
#include "config/settings.h"
#include "dictation_state/owner.h"
#include "macos/finishing/batch_transcription.h"
#include "macos/realtime/realtime_config.h"
#include "macos/realtime/realtime_feed.h"
#include "macos/realtime/realtime_preparation.h"
#include "macos/session/owner_credentials.h"
#include "speech_diagnostics/log.h"
#include "speech_diagnostics/trace.h"

namespace quendle::macos {
namespace {

constexpr char kActivationFailed[] = "preparation_activation_failed";

std::uint64_t since(Clock& clock, std::uint64_t start_ms) {
    return speech_diagnostics::elapsed_ms(start_ms, clock.steady_ms());
}

// The activation of a prepared session, confirmed while the audio streams.
struct ActivationThread {
    // Has to be joined or detached before it is destroyed, since destroying a joinable std::thread
    // terminates the process.
    std::thread thread;
    std::future<Result<void, std::string>> result;
};

// Runs on its own thread and reports only through its result. The owner is tested first, so no
// ticket is activated for an account that is no longer current.
Result<void, std::string> activate(const dictation_state::CapturedOwner& owner,
                                   const std::string& base_url, const std::string& ticket,
                                   const std::string& session_id,
                                   const SpeechmaticsWorkerSeams& seams, Clock& clock) {
    const std::uint64_t start = clock.steady_ms();
    if (!seams.owner_is_current(owner)) return make_err(std::string("account_changed"));
    auto credentials = seams.credentials();
    if (!credentials) return make_err(credentials.error().code);
    auto sent =
        seams.send(credentials.value(), build_speechmatics_activation_request(base_url, ticket));
    if (!sent) return make_err(std::string(kActivationFailed));
    const std::uint16_t status = sent.value().status;
    // Logged before the status is judged, so refused activations appear too; a request that got no
    // answer is not logged here.
    speech_diagnostics::emit(session_id, "activated",
                             {{"duration_ms", since(clock, start)}, {"http_status", status}});
    if (status < 200 || status > 299) return make_err(std::string(kActivationFailed));
    return {};
}

}  // namespace

desktop_auth::NativeRequestBuilder build_speechmatics_session_request(
    std::string base_url, std::string language, std::string idempotency_key,
    std::function<std::vector<std::string>()> keyterms,
    std::function<std::optional<std::string>()> output_locale) {
    return [url = join_url(base_url, "/v1/audio/speechmatics/realtime/sessions"),
            language = std::move(language), key = std::move(idempotency_key),
            keyterms = std::move(keyterms), output_locale = std::move(output_locale)](
               HttpClient&) -> Result<HttpRequest, std::string> {
        // Vocabulary and output locale are read each time the request is built, while the
        // idempotency key stays fixed, so a repeated request still carries the same key.
        const auto body = speechmatics_realtime_session_body(language, keyterms(), output_locale());
        auto request = json_post_request(url, body.dump());
        request.headers.push_back({"Idempotency-Key", key});
        return request;
    };
}

desktop_auth::NativeRequestBuilder build_speechmatics_activation_request(std::string base_url,
                                                                         std::string ticket) {
    return [url = join_url(base_url, "/v1/audio/speechmatics/realtime/activate"),
            ticket = std::move(ticket)](HttpClient&) -> Result<HttpRequest, std::string> {
        return json_post_request(url, SortedJson{{"preparation_ticket", ticket}}.dump());
    };
}

// Keeps the primary transcript unless it is English only and the refinement succeeded. A primary
// error is final even if the refinement might have succeeded, whereas a failed refinement merely
// falls back to the primary.
Result<NativeTranscription, std::string> select_native_stream(ChannelOutcome primary,
                                                              ChannelThread refinement,
                                                              const CancelFlag& cancel,
                                                              Clock& clock) {
    if (!primary) {
        cancel->store(true, std::memory_order_seq_cst);
        // Detached instead of joined, so the error is returned without waiting for the other
        // channel to notice the flag.
        if (refinement.thread.joinable()) refinement.thread.detach();
        return make_err(std::move(primary).error());
    }
    // Copied now because the primary outcome is moved from on the way out.
    const std::string id = primary.value().transcription.id;
    if (!primary.value().english_only) {
        speech_diagnostics::emit(id, "selection",
                                 {{"reason", "primary_not_english_only"}, {"selected", "melia-1"}});
        cancel->store(true, std::memory_order_seq_cst);
        if (refinement.thread.joinable()) refinement.thread.detach();
        return std::move(primary).value().transcription;
    }
    const std::uint64_t start = clock.steady_ms();
    // Blocks until the refinement channel ends. A future without a task behind it must not be
    // asked for its value, so that case counts as a failed refinement.
    ChannelOutcome refined = refinement.result.valid()
                                 ? refinement.result.get()
                                 : ChannelOutcome(make_err(std::string("refinement_failed")));
    if (refinement.thread.joinable()) refinement.thread.join();
    // Only the extra wait after the primary had finished, not the refinement's whole running time.
    const std::uint64_t waited = since(clock, start);
    if (refined) {
        speech_diagnostics::emit(id, "selection",
                                 {{"reason", "english_refinement_succeeded"},
                                  {"refinement_wait_ms", waited},
                                  {"selected", "enhanced"}});
        return std::move(refined).value().transcription;
    }
    speech_diagnostics::emit(id, "selection",
                             {{"reason", "english_refinement_failed"},
                              {"refinement_wait_ms", waited},
                              {"selected", "melia-1"}});
    return std::move(primary).value().transcription;
}

Result<NativeTranscription, std::string> run_speechmatics_realtime_with(
    const dictation_state::CapturedOwner& owner, const std::string& api_base_url,
    const std::string& language, const std::string& path, CancelFlag stop,
    const SpeechmaticsWorkerSeams& seams) {
    // The activation thread keeps a reference to this clock and may be detached, so a clock passed
    // in must outlive that thread as well.
    Clock& clock = seams.clock ? *seams.clock : system_clock();
    const std::uint64_t worker_start = clock.steady_ms();
    speech_diagnostics::Trace trace(seams.idempotency_key, "session", clock);
    trace.mark("credentials_pending", SortedJson::object());
    // Credentials and owner are settled before the slot is touched, because taking a prepared
    // session empties it even if the dictation then fails.
    auto credentials = seams.credentials();
    if (!credentials) return make_err(credentials.error().code);
    if (!seams.owner_is_current(owner)) return make_err(std::string("account_changed"));

    std::optional<std::string> response =
        seams.take_prepared ? seams.take_prepared() : std::nullopt;
    // Noted before the request below fills in the response, after which both cases look alike.
    const bool cache_hit = response.has_value();
    if (!response) {
        auto sent = seams.send(
            credentials.value(),
            build_speechmatics_session_request(api_base_url, language, seams.idempotency_key,
                                               seams.keyterms, seams.output_locale));
        if (!sent) return make_err(sent.error().to_string());
        const auto& answer = sent.value();
        if (answer.status < 200 || answer.status > 299) {
            trace.mark("session_http_error", {{"http_status", answer.status}});
            return make_err(native_transcription_error(answer.status, answer.body).code);
        }
        response = answer.body;
    }
    trace.mark("session_response", {{"cache_hit", cache_hit}});
    auto parsed = parse_realtime_session_response(*response);
    if (!parsed) return make_err(std::move(parsed).error());
    SpeechmaticsRealtimeSession session = std::move(parsed).value();

    std::optional<ActivationThread> activation;
    // The body is parsed again just for the ticket. Its presence, not the cache hit, decides
    // whether an activation is needed.
    const SortedJson raw = SortedJson::parse(*response, nullptr, false);
    const auto ticket_at = SortedJson::json_pointer("/data/preparation_ticket");
    if (!raw.is_discarded() && raw.contains(ticket_at) && raw.at(ticket_at).is_string()) {
        // Captures copies, as the thread can outlive this call. The copied seams include
        // take_prepared, which refers to the caller's job, so activate must not call it.
        std::packaged_task<Result<void, std::string>()> task(
            [owner, api_base_url, ticket = raw.at(ticket_at).get<std::string>(), id = session.id,
             seams, &clock] { return activate(owner, api_base_url, ticket, id, seams, clock); });
        activation.emplace();
        // The future has to be fetched before the task is moved into the thread.
        activation->result = task.get_future();
        activation->thread = std::thread(std::move(task));
    }
    const std::size_t keyterms_count = seams.keyterms ? seams.keyterms().size() : 0;
    trace.finish({{"cache_hit", cache_hit},
                  {"dual_stream", session.english_refinement != nullptr},
                  {"keyterms_count", keyterms_count},
                  {"packet_bytes", session.packet_bytes},
                  {"transcription_id", session.id}});
    // Measured once, so both channels are given the same start and the same preparation time.
    const std::uint64_t session_ready_ms = since(clock, worker_start);
    // Saved here because the session is moved into its channel below.
    const std::optional<std::string> output_script = session.output_script;

    // A placeholder, since the result needs an initial value; both branches replace it.
    Result<NativeTranscription, std::string> chosen = make_err(std::string());
    if (!session.english_refinement) {
        auto primary = run_speechmatics_channel(owner, path, stop, std::move(session), worker_start,
                                                session_ready_ms, nullptr, seams.channel);
        if (primary)
            chosen = std::move(primary).value().transcription;
        else
            chosen = make_err(std::move(primary).error());
    } else {
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        // Copied out before the primary call moves the session that holds it.
        SpeechmaticsRealtimeSession refinement_session = *session.english_refinement;
        // Owns its session, path and flags, so it can go on after being detached. It is mutable so
        // that the session can be moved out of it.
        std::packaged_task<ChannelOutcome()> task(
            [owner, path, stop, refinement_session = std::move(refinement_session), worker_start,
             session_ready_ms, cancel, channel_seams = seams.channel]() mutable {
                return run_speechmatics_channel(owner, path, stop, std::move(refinement_session),
                                                worker_start, session_ready_ms, cancel,
                                                channel_seams);
            });
        ChannelThread refinement;
        refinement.result = task.get_future();
        refinement.thread = std::thread(std::move(task));
        // The primary channel runs on this thread next to the refinement, on the same recording
        // and stop flag. It gets no cancel flag: only the refinement can be called off.
        auto primary = run_speechmatics_channel(owner, path, stop, std::move(session), worker_start,
                                                session_ready_ms, nullptr, seams.channel);
        chosen = select_native_stream(std::move(primary), std::move(refinement), cancel, clock);
    }

    if (!chosen) {
        // The streaming error ends the worker at once; the activation ends by itself.
        if (activation) activation->thread.detach();
        return chosen;
    }
    if (activation) {
        // Streaming did not wait for the activation; its verdict is collected here. If it failed,
        // the finished transcript is discarded and the activation's error returned.
        auto activated = activation->result.get();
        activation->thread.join();
        if (!activated) return make_err(std::move(activated).error());
    }
    // Done after the selection, so the script rule applies equally whichever channel was chosen.
    auto rendered = render_stream_output_script(chosen.value().text, output_script);
    if (!rendered) return make_err(std::move(rendered).error());
    chosen.value().text = std::move(rendered).value();
    return chosen;
}

RealtimeOutcome run_speechmatics_realtime(const RealtimeJob& job) {
    const dictation_state::CapturedOwner owner = job.owner;
    shell::App* app = job.app;
    SpeechmaticsWorkerSeams seams;
    // Fills only the shared base part; the Speechmatics fields are set below.
    static_cast<RealtimeWorkerSeams&>(seams) = process_worker_seams(*app, owner);
    // Referring to the job is fine because the worker calls this before it returns. The age is
    // measured on the system clock, the same one that stamped the entry.
    seams.take_prepared = [&job] {
        return take_prepared_realtime(
            PREPARED_REALTIME(), preparation_cache_key(job.owner, job.api_base_url, job.language),
            system_clock().steady_ms());
    };
    seams.keyterms = [] { return config::dictation_keyterms(); };
    seams.output_locale = [] { return config::dictation_output_locale(); };
    // Also names the trace of the session phase, before the server's transcription id is known.
    seams.idempotency_key = dictation_idempotency_key("speechmatics-realtime", 0);
    return run_speechmatics_realtime_with(owner, job.api_base_url, job.language, job.audio_path,
                                          job.stop, seams);
}

}  // namespace quendle::macos
