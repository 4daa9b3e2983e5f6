/*
 * Takes one recording through Deepgram, from the session request to the finished transcription.
 * The worker gets a session with the owner's credentials, opens the socket, then alternates
 * between sending new audio and reading a message until the stop flag is raised. A last flush,
 * CloseStream and a bounded wait follow, in that order. The read position, transcript state and
 * language list belong to the run and are passed by reference to the helpers, which update them in
 * place. A failed request, connection, send or read ends the run with its error text.
 */
#include "macos/realtime/deepgram_realtime.h"

#include <boost/url/parse.hpp>

#include "common/debug_log.h"
#include "common/encoding.h"
#include "common/unicode.h"
#include "common/url.h"
#include "config/settings.h"
#include "dictation_state/owner.h"
#include "macos/finishing/batch_transcription.h"
#include "macos/realtime/realtime_feed.h"
#include "macos/session/owner_credentials.h"
#include "speech_socket/direct.h"

namespace quendle::macos {
namespace {

using speech_socket::safe_error;

constexpr char kSessionsPath[] = "/v1/audio/deepgram/realtime/sessions";
constexpr Millis kReadTimeout{40};
// Pause after each pass. A silent socket also uses up the read timeout, so new audio goes out
// roughly every 40 to 80 ms.
constexpr Millis kCycle{40};
constexpr std::uint64_t kFinalWaitMs = 15'000;
constexpr char kInvalidUrl[] = "Deepgram 流式连接地址无效";
constexpr char kSendFailed[] = "Deepgram 音频发送失败: ";

bool raised(const std::shared_ptr<std::atomic<bool>>& stop) {
    // Nobody could ever raise a missing flag: such a stream ends at once.
    return !stop || stop->load(std::memory_order_seq_cst);
}

// Sends what the recorder appended since `position`, in messages Deepgram
// accepts. A recording that cannot be read yet (no file, header incomplete)
// sends nothing now: the next cycle or the final flush picks it up, and
// without a known data offset the header itself is never sent as audio.
Result<void, std::string> send_new_audio(RealtimeSocket& socket, const std::string& path,
                                         std::uint64_t& position) {
    auto appended = growing_audio_bytes(path, position, true);
    if (!appended) return {};
    std::string_view rest = appended.value();
    while (!rest.empty()) {
        // substr stops at the end of the data, so 70000 bytes go out as 32768, 32768 and 4464.
        const std::string_view message = rest.substr(0, kDeepgramMaxAudioMessage);
        if (auto sent = socket.send_binary(message); !sent)
            return make_err(kSendFailed + safe_error(sent.error()));
        rest.remove_prefix(message.size());
    }
    return {};
}

Result<std::unique_ptr<RealtimeSocket>, std::string> connect_deepgram(
    const boost::urls::url& url, const std::vector<std::pair<std::string, std::string>>& headers) {
    auto connected = speech_socket::connect_direct(url, headers);
    if (!connected) return make_err(std::move(connected).error());
    return plain_realtime_socket(std::move(connected).value());
}

// After CloseStream: Metadata or a close frame within 15 s.
Result<void, std::string> await_final_result(RealtimeSocket& socket,
                                             RealtimeRecognitionState& state,
                                             std::vector<std::string>& languages, Clock& clock) {
    const std::uint64_t start = clock.steady_ms();
    for (;;) {
        // Tested before each read, so a steady flow of messages cannot extend the wait; a read
        // begun just before the limit may still run for one read timeout more.
        if (clock.steady_ms() - start >= kFinalWaitMs)
            return make_err(std::string("Deepgram 最终识别结果等待超时"));
        auto read = read_deepgram_realtime_message(socket, state, languages);
        if (!read) return make_err(std::move(read).error());
        // A timeout or another label goes round again. Final results that arrive during the wait
        // have already been joined to the state by the read.
        if (read.value() == "done") return {};
    }
}

}  // namespace

desktop_auth::NativeRequestBuilder build_deepgram_session_request(
    std::string_view base_url, std::string idempotency_key, std::vector<std::string> keyterms) {
    // URL, key and body are worked out once and owned by the lambda, so it can outlive the
    // arguments, and each call builds the same request.
    return [url = join_url(base_url, kSessionsPath), key = std::move(idempotency_key),
            body = dump_json(SortedJson{{"keyterms", std::move(keyterms)}})](
               HttpClient&) -> Result<HttpRequest, std::string> {
        auto request = json_post_request(url, body);
        request.headers.push_back({"Idempotency-Key", key});
        return request;
    };
}

Result<boost::urls::url, std::string> deepgram_listen_url(std::string_view session_url) {
    auto parsed = boost::urls::parse_uri(session_url);
    // The temporary token travels with the upgrade: never in clear.
    if (!parsed || to_lower_ascii(parsed->scheme()) != "wss" || !parsed->has_authority() ||
        parsed->encoded_host().empty())
        return make_err(std::string(kInvalidUrl));
    // parse_uri gives a view into session_url; this copy owns its text and can be edited and
    // returned.
    boost::urls::url url = *parsed;
    // Raw PCM has no header to describe it, so the format is stated here and has to match what the
    // recorder writes. Appending keeps the query the session URL already had.
    url.params().append({"encoding", "linear16"});
    url.params().append({"sample_rate", "16000"});
    url.params().append({"channels", "1"});
    return url;
}

Result<NativeTranscription, std::string> run_deepgram_realtime_with(
    const dictation_state::CapturedOwner& owner, const std::string& api_base_url,
    const std::string& path, const std::shared_ptr<std::atomic<bool>>& stop,
    const DeepgramWorkerSeams& seams) {
    Clock& clock = seams.clock ? *seams.clock : system_clock();
    const std::uint64_t start = clock.steady_ms();
    const auto builder =
        build_deepgram_session_request(api_base_url, seams.idempotency_key, seams.keyterms);

    auto credentials = seams.credentials();
    if (!credentials) return make_err(credentials.error().code);
    // Checked after the credentials are obtained and before the request, so an account change
    // during that step ends the run before a session is asked for.
    if (!seams.owner_is_current(owner)) return make_err(std::string("account_changed"));
    auto sent = seams.send(credentials.value(), builder);
    if (!sent) return make_err(sent.error().to_string());
    const auto& answer = sent.value();
    if (answer.status < 200 || answer.status > 299)
        return make_err(native_transcription_error(answer.status, answer.body).code);
    auto parsed = parse_deepgram_realtime_session_response(answer.body);
    if (!parsed) return make_err(std::move(parsed).error());
    const DeepgramRealtimeSession session = std::move(parsed).value();

    auto url = deepgram_listen_url(session.url);
    if (!url) return make_err(std::move(url).error());
    const std::string authorization = "Bearer " + session.token;
    // The token becomes part of an upgrade header, so text that does not fit a header value is
    // refused before a connection is opened.
    if (!is_header_value_text(authorization)) return make_err(std::string("Deepgram 临时凭证无效"));
    auto connected = seams.connect
                         ? seams.connect(url.value(), {{"Authorization", authorization}})
                         : connect_deepgram(url.value(), {{"Authorization", authorization}});
    if (!connected) return make_err("无法连接 Deepgram 流式服务: " + connected.error());
    // Dropped without a closing handshake of our own, whatever the outcome.
    const std::unique_ptr<RealtimeSocket> socket = std::move(connected).value();
    // Without a timeout a silent server would hold the read, and the loop below would neither send
    // audio nor notice the stop flag.
    if (auto set = socket->set_read_timeout(kReadTimeout); !set)
        return make_err(std::move(set).error());

    RealtimeRecognitionState state;
    std::vector<std::string> languages;
    std::uint64_t position = 0;
    // Each pass checks the owner first, so once a change of account is seen no more audio is sent.
    while (!raised(stop)) {
        if (!seams.owner_is_current(owner)) return make_err(std::string("account_changed"));
        if (auto fed = send_new_audio(*socket, path, position); !fed)
            return make_err(std::move(fed).error());
        // Anything but an error is only gathered here: Metadata ends nothing
        // before CloseStream.
        if (auto read = read_deepgram_realtime_message(*socket, state, languages); !read)
            return make_err(std::move(read).error());
        clock.sleep_for(kCycle);
    }
    // Sends what was recorded after the last pass, or the whole recording if the flag was raised
    // before the first one. It has to precede CloseStream, after which no more audio is expected.
    if (auto fed = send_new_audio(*socket, path, position); !fed)
        return make_err(std::move(fed).error());
    if (auto closed = socket->send_text(R"({"type":"CloseStream"})"); !closed)
        return make_err("无法结束 Deepgram 流式识别: " + safe_error(closed.error()));
    if (auto done = await_final_result(*socket, state, languages, clock); !done)
        return make_err(std::move(done).error());

    std::string text = trim_unicode_whitespace(state.final_transcript);
    // No text is an error and not an empty result, which lets the finishing step go to batch.
    if (text.empty()) return make_err(std::string("没有识别到语音"));
    debug_log("native dictation: Deepgram realtime finished in " +
              std::to_string(clock.steady_ms() - start) + " ms");
    // Copied before the list is moved into the result below. It stays empty when no message named
    // a language.
    std::optional<std::string> language_code;
    if (!languages.empty()) language_code = languages.front();
    return NativeTranscription{session.id, std::move(text), std::move(languages),
                               std::move(language_code), std::nullopt};
}

RealtimeOutcome run_deepgram_realtime(shell::App& app, const dictation_state::CapturedOwner& owner,
                                      const std::string& api_base_url, const std::string& path,
                                      const std::shared_ptr<std::atomic<bool>>& stop) {
    DeepgramWorkerSeams seams;
    // Fills only the base part of the seams. connect stays empty, so the run falls back to
    // connect_deepgram.
    static_cast<RealtimeWorkerSeams&>(seams) = process_worker_seams(app, owner);
    seams.keyterms = config::dictation_keyterms();
    seams.idempotency_key = dictation_idempotency_key("deepgram-realtime", 0);
    return run_deepgram_realtime_with(owner, api_base_url, path, stop, seams);
}

RealtimeOutcome run_deepgram_realtime(const RealtimeJob& job) {
    // The app pointer is dereferenced here, so a job must carry one.
    return run_deepgram_realtime(*job.app, job.owner, job.api_base_url, job.audio_path, job.stop);
}

}  // namespace quendle::macos
