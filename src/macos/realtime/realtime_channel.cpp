/*
 * Runs one Speechmatics recognition channel over a recording that is still growing. A run connects
 * with retries, then repeatedly reads the file, sends packets and takes a message until the stop
 * flag is raised; it then flushes the tail, announces the packet count and waits for the end of
 * the transcript. Messages are folded into one state object owned by the run, while short labels
 * tell the waiting loops when to move on. Failures travel as strings whose exact wording decides
 * both the retries and the diagnostics category, so the producers and the matchers have to change
 * together.
 */
#include "macos/realtime/realtime_channel.h"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "common/debug_log.h"
#include "common/encoding.h"
#include "common/unicode.h"
#include "common/url.h"
#include "dictation_state/owner.h"
#include "macos/realtime/realtime_feed.h"
#include "speech_diagnostics/log.h"
#include "speech_diagnostics/trace.h"

namespace quendle::macos {
namespace {

using speech_socket::Millis;
using speech_socket::WsError;
using speech_socket::WsMessage;

// Bounds how long a quiet socket can hold up the checks for cancellation, owner and stop. It also
// paces the streaming loop, which has no sleep of its own.
constexpr Millis kReadTimeout{40};
constexpr std::uint64_t kStartWaitMs = 10'000;
constexpr std::uint64_t kFinalWaitMs = 15'000;
constexpr Millis kBackoffStep{25};
// Has to equal what vendor_error builds for a quota_exceeded error whose reason speaks of
// concurrency; it selects both the retry and the longer backoff.
constexpr char kConcurrencyQuota[] = "vendor:quota_exceeded:concurrency";

// Owns the managed connection and passes calls on to it, so the channel code works with any
// RealtimeSocket. The result of a close is dropped, because callers close only when they need
// nothing more from the socket, and setting the timeout always reports success.
class ManagedRealtimeSocket final : public RealtimeSocket {
  public:
    explicit ManagedRealtimeSocket(speech_socket::Managed socket) : socket_(std::move(socket)) {}
    Result<WsMessage, WsError> read() override { return socket_->read(); }
    Result<void, WsError> send_text(std::string_view text) override {
        return socket_->send_text(text);
    }
    Result<void, WsError> send_binary(std::string_view bytes) override {
        return socket_->send_binary(bytes);
    }
    void close() override { (void)socket_->close(); }
    Result<void, std::string> set_read_timeout(Millis timeout) override {
        socket_->set_read_timeout(timeout);
        return {};
    }

  private:
    speech_socket::Managed socket_;
};

// A missing flag means that nobody can cancel, so it counts as not raised.
bool raised(const CancelFlag& flag) {
    return flag && flag->load(std::memory_order_seq_cst);
}

// The prefix takes part in the retry decision: of the errors built here, retryable_start accepts
// just those that read "transport:io_" at the start.
std::string transport_error(const WsError& error) {
    return "transport:" + speech_socket::safe_error(error);
}

// The result points into the message and is valid only as long as that lives unchanged. A missing
// path and a value of another type both give null, so callers need no type checks of their own.
const std::string* string_at(const SortedJson& value, const char* pointer) {
    const auto at = SortedJson::json_pointer(pointer);
    if (!value.contains(at) || !value.at(at).is_string()) return nullptr;
    return value.at(at).get_ptr<const std::string*>();
}

// "auto" and "multi" are settings and not detected languages, so they are left out, as are tags
// with an underscore. The order of arrival is kept because the first entry becomes the language
// code of the result.
void add_language(RealtimeRecognitionState& state, std::string_view code) {
    const std::string trimmed = trim_unicode_whitespace(code);
    if (trimmed.empty() || trimmed == "auto" || trimmed == "multi" ||
        trimmed.find('_') != std::string::npos ||
        std::ranges::find(state.languages, trimmed) != state.languages.end())
        return;
    state.languages.push_back(trimmed);
}

// Reads the first alternative of each result, whatever the result's type.
void add_result_languages(RealtimeRecognitionState& state, const SortedJson& message) {
    const auto results = message.find("results");
    if (results == message.end() || !results->is_array()) return;
    for (const auto& result : *results)
        if (const auto* language = string_at(result, "/alternatives/0/language"))
            add_language(state, *language);
}

// Builds the error from fixed words alone, so the vendor's free text goes no further. A type
// outside the list becomes "unknown", and the reason is reduced to whether it mentions
// concurrency. Type "quota_exceeded" with reason "Concurrent Quota Exceeded" gives
// "vendor:quota_exceeded:concurrency"; without a reason the last part is "unspecified".
std::string vendor_error(const SortedJson& message) {
    static constexpr std::array<std::string_view, 11> kCodes = {
        "quota_exceeded", "not_authorised", "invalid_config", "invalid_model",
        "job_error",      "internal_error", "not_allowed",    "invalid_message",
        "protocol_error", "unknown_error",  "idle_timeout"};
    std::string code = "unknown";
    if (const auto* type = string_at(message, "/type");
        type && std::ranges::find(kCodes, *type) != kCodes.end())
        code = *type;
    std::string detail = "unspecified";
    if (const auto* reason = string_at(message, "/reason");
        reason && to_lower_ascii(*reason).find("concurr") != std::string::npos)
        detail = "concurrency";
    return "vendor:" + code + ":" + detail;
}

// An absent or non-numeric field is logged as null, so the record keeps the same keys.
SortedJson number_or_null(const SortedJson& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_number()) return nullptr;
    return it->get<double>();
}

std::uint64_t since(Clock& clock, std::uint64_t start_ms) {
    return speech_diagnostics::elapsed_ms(start_ms, clock.steady_ms());
}

bool has_ascii_letter(std::string_view text) {
    return std::ranges::any_of(
        text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Compares UTF-16 units, so the range covers ideographs of the basic plane. Characters beyond it
// become surrogates, which lie above 0x9FFF and do not match.
bool has_han(std::string_view text) {
    return std::ranges::any_of(utf8_to_utf16(text),
                               [](char16_t unit) { return unit >= 0x3400 && unit <= 0x9FFF; });
}

Result<void, std::string> send_packets(RealtimeSocket& socket, std::string& pending,
                                       std::uint64_t packet_bytes, bool final,
                                       std::uint64_t& counter) {
    for (const auto& packet :
         take_audio_packets(pending, static_cast<std::size_t>(packet_bytes), final)) {
        if (auto sent = socket.send_binary(packet); !sent)
            return make_err(transport_error(sent.error()));
        // Counted only after a successful send, because the total becomes last_seq_no in
        // EndOfStream and has to match the packets that went out.
        ++counter;
    }
    return {};
}

}  // namespace

std::unique_ptr<RealtimeSocket> managed_realtime_socket(speech_socket::Managed socket) {
    return std::make_unique<ManagedRealtimeSocket>(std::move(socket));
}

// A label for diagnostics and for the backoff, not the model's name: any model other than
// "enhanced" gets the second label.
std::string channel_label(const SpeechmaticsRealtimeSession& session) {
    return session.model == "enhanced" ? "enhanced" : "melia-1";
}

// Judges by the error's text alone. Codes with a variable tail are matched by their start, as in
// "websocket_closed_early:1006", the others in full. Whatever is not matched, such as a rejected
// configuration or the timeout of the wait for recognition to start, ends the start at once.
bool retryable_start(std::string_view error) {
    static constexpr std::array<std::string_view, 6> kExact = {"tcp_connect_timeout_or_failed",
                                                               "handshake_timeout",
                                                               "http_429",
                                                               "http_502",
                                                               "http_503",
                                                               "http_504"};
    return error == kConcurrencyQuota || error.starts_with("transport:io_") ||
           error.starts_with("io_") || error.starts_with("websocket_closed_early") ||
           std::ranges::find(kExact, error) != kExact.end();
}

Result<std::string, std::string> handle_realtime_message(std::string_view text,
                                                         RealtimeRecognitionState& state) {
    // The last argument turns exceptions off; invalid JSON yields a discarded value, which is
    // tested next.
    const SortedJson message = SortedJson::parse(text, nullptr, false);
    if (message.is_discarded()) return make_err(std::string("Speechmatics 返回了无效消息"));
    const auto* kind = string_at(message, "/message");
    if (!kind) return std::string("other");
    if (*kind == "RecognitionStarted") return std::string("started");
    if (*kind == "Info") {
        const auto* type = string_at(message, "/type");
        if (!type || *type != "concurrent_session_usage") return std::string("other");
        // The usage figures go to the diagnostics only; the recognition state is left as it was.
        speech_diagnostics::emit("upstream", "concurrency_info",
                                 {{"quota", number_or_null(message, "quota")},
                                  {"usage", number_or_null(message, "usage")}});
        return std::string("info");
    }
    if (*kind == "AudioAdded") {
        const auto seq = message.find("seq_no");
        // Any other kind of value leaves the last known number in place.
        if (seq != message.end() && seq->is_number_unsigned())
            state.last_seq_no = seq->get<std::uint64_t>();
        return std::string("audio");
    }
    if (*kind == "AddPartialTranscript") {
        add_result_languages(state, message);
        const auto* transcript = string_at(message, "/metadata/transcript");
        // Each partial replaces the previous one, and a message without a transcript empties it.
        state.partial_transcript = transcript ? trim_unicode_whitespace(*transcript) : "";
        return std::string("partial");
    }
    if (*kind == "AddTranscript") {
        add_result_languages(state, message);
        if (const auto results = message.find("results");
            results != message.end() && results->is_array()) {
            // These counts feed english_only_text. A word without a language tag raises only the
            // total, so words tagged "en", "en" and nothing give 3 against 2, and the text is not
            // taken as English only.
            for (const auto& result : *results) {
                const auto* type = string_at(result, "/type");
                if (!type || *type != "word") continue;
                ++state.word_count;
                const auto* language = string_at(result, "/alternatives/0/language");
                if (language && *language == "en") ++state.english_word_count;
            }
        }
        state.partial_transcript.clear();
        std::optional<std::string> piece;
        // For spoken form the text is built from the message itself. If that gives nothing, the
        // vendor's transcript is used, and with neither the final transcript stays as it is.
        if (state.spoken_form) piece = spoken_realtime_text(message);
        if (!piece)
            if (const auto* transcript = string_at(message, "/metadata/transcript"))
                piece = *transcript;
        if (piece) join_realtime_transcript(state.final_transcript, *piece);
        return std::string("transcript");
    }
    if (*kind == "LanguageInfo") {
        if (const auto* language = string_at(message, "/language")) add_language(state, *language);
        return std::string("language");
    }
    if (*kind == "EndOfTranscript") return std::string("done");
    // The one kind of well-formed message that ends the stream with a failure.
    if (*kind == "Error") return make_err(vendor_error(message));
    return std::string("other");
}

Result<std::optional<std::string>, std::string> read_realtime_message(
    RealtimeSocket& socket, RealtimeRecognitionState& state) {
    auto read = socket.read();
    if (!read) {
        // Silence within the timeout is a success without a label, so callers can run their own
        // checks and read again.
        if (realtime_timeout(read.error())) return std::optional<std::string>();
        return make_err(transport_error(read.error()));
    }
    const WsMessage& message = read.value();
    switch (message.kind) {
        case WsMessage::Kind::text: {
            auto label = handle_realtime_message(message.data, state);
            if (!label) return make_err(std::move(label).error());
            return std::optional<std::string>(std::move(label).value());
        }
        case WsMessage::Kind::close:
            // A close is a failure even when the server closes in good order, because the proper
            // end of a stream is EndOfTranscript. A frame without a code is reported as 1005, the
            // WebSocket value for "no status received".
            return make_err("websocket_closed_early:" +
                            std::to_string(message.close_code.value_or(1005)));
        case WsMessage::Kind::binary:
            break;
    }
    return std::optional<std::string>("other");
}

// Called on each pass of the loops that hold an open socket. It closes the socket before
// reporting, so the caller has only to return the error.
Result<void, std::string> check_stream_cancelled(RealtimeSocket& socket,
                                                 const RealtimeRecognitionState& state) {
    if (!raised(state.refinement_cancel)) return {};
    socket.close();
    return make_err(std::string("refinement_cancelled"));
}

namespace {

// Makes one attempt: connect, set the timeout, send the start message and wait for "started". The
// socket is owned here until it is returned, so a failure at any step drops it and the next
// attempt begins with a new one.
Result<std::unique_ptr<RealtimeSocket>, std::string> start_attempt(
    int attempt, std::uint64_t attempt_start, const std::string& start_message,
    const std::string& id, const std::string& channel, RealtimeRecognitionState& state,
    const RealtimeConnectStep& connect, Clock& clock) {
    auto connected = connect();
    if (!connected) return make_err(std::move(connected).error());
    std::unique_ptr<RealtimeSocket> socket = std::move(connected).value();
    speech_diagnostics::emit(
        id, "websocket_connected",
        {{"attempt", attempt}, {"channel", channel}, {"duration_ms", since(clock, attempt_start)}});
    if (auto set = socket->set_read_timeout(kReadTimeout); !set) return make_err(set.error());
    if (auto sent = socket->send_text(start_message); !sent)
        return make_err(transport_error(sent.error()));
    // The 10 s begin once the start message is sent, so time spent connecting does not count
    // against them.
    const std::uint64_t deadline = clock.steady_ms() + kStartWaitMs;
    for (;;) {
        if (auto cancelled = check_stream_cancelled(*socket, state); !cancelled)
            return make_err(cancelled.error());
        if (clock.steady_ms() >= deadline)
            return make_err(std::string("Speechmatics 流式识别启动超时"));
        auto label = read_realtime_message(*socket, state);
        if (!label) return make_err(std::move(label).error());
        // Other labels, such as a concurrency notice that arrives first, are passed over and the
        // wait goes on.
        if (label.value() == "started") return socket;
    }
}

}  // namespace

Result<std::unique_ptr<RealtimeSocket>, std::string> start_speechmatics_socket_with(
    const std::string& start_message, const std::string& id, const std::string& channel,
    RealtimeRecognitionState& state, const RealtimeConnectStep& connect, Clock& clock) {
    // Attempts count from 0 and only 0 and 1 may be followed by another, so at most three are
    // made.
    for (int attempt = 0;; ++attempt) {
        if (raised(state.refinement_cancel)) return make_err(std::string("refinement_cancelled"));
        const std::uint64_t attempt_start = clock.steady_ms();
        auto started = start_attempt(attempt, attempt_start, start_message, id, channel, state,
                                     connect, clock);
        if (started) return started;
        const std::string error = std::move(started).error();
        const bool will_retry = attempt < 2 && retryable_start(error);
        speech_diagnostics::emit(id, "start_failed",
                                 {{"attempt", attempt},
                                  {"channel", channel},
                                  {"duration_ms", since(clock, attempt_start)},
                                  {"error", error},
                                  {"will_retry", will_retry}});
        if (!will_retry) return make_err(error);
        // A concurrency refusal waits 3000 ms, then 5000 ms, to give another session time to end;
        // other errors wait 500 ms, then 1000 ms.
        std::uint64_t wait =
            error == kConcurrencyQuota ? 3000 + 2000 * attempt : 500 * (attempt + 1);
        // Enhanced thus waits 750 and 1250 ms in the ordinary case, and does not retry at the same
        // moment as the other channel if both fail together.
        if (channel == "enhanced") wait += 250;
        const std::uint64_t until = clock.steady_ms() + wait;
        // Waits in steps of at most 25 ms, so a cancellation is noticed during a backoff that can
        // last seconds.
        while (clock.steady_ms() < until) {
            if (raised(state.refinement_cancel))
                return make_err(std::string("refinement_cancelled"));
            clock.sleep_for(std::min<Millis>(kBackoffStep, Millis(until - clock.steady_ms())));
        }
    }
}

// Announces the end of the audio and reads until "done". The caller must have sent all its
// packets, and packets_sent must be their exact number. Transcripts that arrive during the wait
// are still added to the state, so the final text may be read only after this succeeds.
Result<void, std::string> finish_speechmatics_stream(RealtimeSocket& socket,
                                                     RealtimeRecognitionState& state,
                                                     std::uint64_t packets_sent, Clock& clock) {
    // The key order is the vendor's example: "last_seq_no" first.
    const std::string end =
        R"({"last_seq_no":)" + std::to_string(packets_sent) + R"(,"message":"EndOfStream"})";
    if (auto sent = socket.send_text(end); !sent) return make_err(transport_error(sent.error()));
    const std::uint64_t deadline = clock.steady_ms() + kFinalWaitMs;
    for (;;) {
        if (auto cancelled = check_stream_cancelled(socket, state); !cancelled) return cancelled;
        // Measured from EndOfStream and tested before each read, so incoming messages do not
        // extend the wait.
        if (clock.steady_ms() >= deadline)
            return make_err(std::string("Speechmatics 最终识别结果等待超时"));
        auto label = read_realtime_message(socket, state);
        if (!label) return make_err(std::move(label).error());
        if (label.value() == "done") return {};
    }
}

// The test for zero keeps a text without counted words from passing as 0 == 0. The text is
// examined as well as the tags: a Han character rules it out even if each word was tagged "en",
// and digits alone do not pass for want of a letter.
bool english_only_text(const RealtimeRecognitionState& state, std::string_view text) {
    return state.word_count != 0 && state.word_count == state.english_word_count &&
           has_ascii_letter(text) && !has_han(text);
}

// Reduces an error to a category for the diagnostics. Both waits of this channel are recognised by
// the 超时 in their messages, and an empty transcript by its own message, so rewording those texts
// would move them to the last category.
std::string channel_failure_category(std::string_view error) {
    if (error == "refinement_cancelled") return "cancelled_not_selected";
    if (error == "account_changed") return "account_changed";
    if (error.find("超时") != std::string_view::npos) return "timeout";
    if (error.find("没有识别到语音") != std::string_view::npos) return "no_speech";
    if (error.find("websocket_closed_early") != std::string_view::npos)
        return "websocket_closed_early";
    // Passed on whole, since vendor_error has already reduced it to fixed words.
    if (error.starts_with("vendor:")) return std::string(error);
    return "recognition_or_transport_error";
}

Result<ChannelResult, std::string> run_speechmatics_channel(
    const dictation_state::CapturedOwner& owner, const std::string& path, CancelFlag stop,
    SpeechmaticsRealtimeSession session, std::uint64_t worker_start_ms,
    std::uint64_t session_ready_ms, CancelFlag refinement_cancel, const ChannelSeams& seams) {
    // Copied first, because the session is moved into the inner call and the failure record still
    // needs both values.
    const std::string id = session.id;
    const std::string channel = channel_label(session);
    // The inner function returns from many places; logging here gives each failure exactly one
    // channel_failed record.
    auto result = run_speechmatics_channel_inner(owner, path, std::move(stop), std::move(session),
                                                 worker_start_ms, session_ready_ms,
                                                 std::move(refinement_cancel), seams);
    if (!result)
        speech_diagnostics::emit(
            id, "channel_failed",
            {{"category", channel_failure_category(result.error())}, {"channel", channel}});
    return result;
}

Result<ChannelResult, std::string> run_speechmatics_channel_inner(
    const dictation_state::CapturedOwner& owner, const std::string& path, CancelFlag stop,
    SpeechmaticsRealtimeSession session, std::uint64_t worker_start_ms,
    std::uint64_t session_ready_ms, CancelFlag refinement_cancel, const ChannelSeams& seams) {
    Clock& clock = seams.clock ? *seams.clock : system_clock();
    // An empty seam falls back to the process's own check. Wrapping it in std::function gives both
    // branches the same type.
    const auto owner_current = seams.owner_is_current
                                   ? seams.owner_is_current
                                   : std::function(dictation_state::owner_is_current);
    const std::string channel = channel_label(session);
    speech_diagnostics::Trace trace(session.id, channel, clock);
    trace.mark("websocket_connecting",
               {{"packet_bytes", session.packet_bytes}, {"session_ready_ms", session_ready_ms}});
    // A cancellation that is already known ends the run before any connection is tried.
    if (raised(refinement_cancel)) return make_err(std::string("refinement_cancelled"));

    auto parsed = boost::urls::parse_uri(session.url);
    if (!parsed) return make_err(std::string("流式转写连接地址无效"));
    boost::urls::url url = *parsed;
    // The token is encoded here once and then set as an already encoded query, so it is not
    // escaped twice. An existing query is kept in front: "a=1" becomes "a=1&jwt=" and the token.
    const std::string jwt = form_urlencode({{"jwt", session.token}});
    url.set_encoded_query(url.has_query() ? std::string(url.encoded_query()) + "&" + jwt : jwt);

    RealtimeRecognitionState state;
    state.spoken_form = session.spoken;
    // Carried in the state so that the start, streaming and finishing helpers all poll the same
    // flag.
    state.refinement_cancel = refinement_cancel;

    const std::string url_text(url.buffer());
    // Called anew for each attempt. It captures by reference, which holds because it is used only
    // during the start below, while the URL text, session and label are alive.
    const RealtimeConnectStep connect =
        [&]() -> Result<std::unique_ptr<RealtimeSocket>, std::string> {
        if (seams.connect) return seams.connect(url_text, session.id, channel);
        auto managed = speech_socket::connect(url_text, session.id, channel);
        if (!managed) return make_err(std::move(managed).error());
        return managed_realtime_socket(std::move(managed).value());
    };
    // Returns a socket only after RecognitionStarted, so no audio is sent before the vendor is
    // ready for it.
    auto started = start_speechmatics_socket_with(session.start_message, session.id, channel, state,
                                                  connect, clock);
    if (!started) return make_err(std::move(started).error());
    std::unique_ptr<RealtimeSocket> socket = std::move(started).value();

    const std::uint64_t websocket_ready_ms = since(clock, worker_start_ms);
    const std::uint64_t recognition_ready_ms = websocket_ready_ms;
    trace.mark("recognition_started", {{"since_recording_ms", recognition_ready_ms}});

    std::string pending;
    std::uint64_t offset = 0;
    std::uint64_t counter = 0;
    // stop must be set, as it is read without a null check, whereas refinement_cancel may be
    // missing. Each pass looks for cancellation and a changed owner before it sends anything.
    while (!stop->load(std::memory_order_seq_cst)) {
        if (auto cancelled = check_stream_cancelled(*socket, state); !cancelled)
            return make_err(cancelled.error());
        if (!owner_current(owner)) return make_err(std::string("account_changed"));
        // The recorder may be mid-write: a failed read is tried again next pass.
        if (auto bytes = growing_audio_bytes(path, offset, session.raw_audio)) {
            // pending lives across passes, so bytes that do not yet fill a packet can go out
            // together with later audio.
            pending += bytes.value();
            if (auto sent = send_packets(*socket, pending, session.packet_bytes, false, counter);
                !sent)
                return make_err(sent.error());
        }
        // One message is taken per pass, which keeps the vendor's replies from piling up. The
        // label is not needed, since the message is already folded into the state.
        if (auto read = read_realtime_message(*socket, state); !read) return make_err(read.error());
    }

    // Kept as the starting point of stop_to_final_ms below.
    const std::uint64_t stop_observed_ms = since(clock, worker_start_ms);
    trace.mark("stop_observed", {{"packets_sent", counter}});
    // Picks up what was written after the last pass. There is no later pass to try again, so a
    // failed read fails the channel here; otherwise the end of the speech would be missing without
    // notice.
    auto rest = growing_audio_bytes(path, offset, session.raw_audio);
    if (!rest) return make_err(std::string("无法读取录音尾部"));
    pending += rest.value();
    // The final flag lets a last packet shorter than packet_bytes go out.
    if (auto sent = send_packets(*socket, pending, session.packet_bytes, true, counter); !sent)
        return make_err(sent.error());

    const std::uint64_t audio_sent_ms = since(clock, worker_start_ms);
    trace.mark("final_pending", {{"packets_sent", counter}});
    // counter now includes the tail, so it is the number EndOfStream has to announce.
    if (auto finished = finish_speechmatics_stream(*socket, state, counter, clock); !finished)
        return make_err(finished.error());
    trace.mark("final_received", {{"english_word_count", state.english_word_count},
                                  {"word_count", state.word_count}});
    // The transcript is complete in the state, so the connection is given up before the text is
    // prepared.
    socket->close();
    socket.reset();

    std::string text = trim_unicode_whitespace(state.final_transcript);
    // channel_failure_category finds this text and files it as "no_speech".
    if (text.empty()) return make_err(std::string("没有识别到语音"));
    const std::uint64_t final_result_ms = since(clock, worker_start_ms);
    debug_log(
        "native dictation: realtime timing session_ready_ms=" + std::to_string(session_ready_ms) +
        " websocket_ready_ms=" + std::to_string(websocket_ready_ms) +
        " recognition_ready_ms=" + std::to_string(recognition_ready_ms) + " stop_observed_ms=" +
        std::to_string(stop_observed_ms) + " audio_sent_ms=" + std::to_string(audio_sent_ms) +
        " packets_sent=" + std::to_string(counter) +
        " final_result_ms=" + std::to_string(final_result_ms));

    const bool ascii = has_ascii_letter(text);
    const bool han = has_han(text);
    const bool english_only = english_only_text(state, text);
    const std::uint64_t now_ms = since(clock, worker_start_ms);
    // These values are taken while the text is still here, as it is moved into the result below.
    // The time since the stop is held at zero, so the unsigned subtraction cannot wrap.
    trace.finish({{"character_count", count_scalar_values(text)},
                  {"english_only", english_only},
                  {"has_ascii", ascii},
                  {"has_han", han},
                  {"stop_to_final_ms", now_ms > stop_observed_ms ? now_ms - stop_observed_ms : 0}});

    // The first detected language wins. Without one, the session's own setting is used if it names
    // a language; with "auto" or "multi" the code stays empty.
    std::optional<std::string> language_code;
    if (!state.languages.empty())
        language_code = state.languages.front();
    else if (session.language != "auto" && session.language != "multi")
        language_code = session.language;
    return ChannelResult{NativeTranscription{session.id, std::move(text), state.languages,
                                             std::move(language_code), session.reported_model},
                         english_only};
}

}  // namespace quendle::macos
