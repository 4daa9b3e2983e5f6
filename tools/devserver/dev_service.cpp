#include "devserver/dev_service.h"

#include <cstdio>
#include <sstream>

#include "support/realtime_sessions.h"
#include "support/sign_in_browser.h"
#include "support/transcription_stand_in.h"

namespace quendle::devserver {
namespace testing = quendle::testing;
using testing::RealtimeReply;
using testing::RealtimeScript;
using testing::RecordedRequest;
using testing::StandInResponse;

namespace {

// Splits at runs of whitespace, so a text with nothing else in it has no words.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// count must not be larger than the number of words; add_partials keeps within it.
std::string first_words(const std::vector<std::string>& words, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? " " : "") + words[i];
    return out;
}

// A partial result of the first n words once n words' worth of audio arrived.
void add_partials(RealtimeScript& script, const std::string& text,
                  const std::function<std::string(const std::string&)>& partial) {
    const auto words = words_of(text);
    // "good morning all" gives three entries, at one, two and three times kAudioBytesPerWord, with
    // "good", "good morning" and the whole text. An empty text gives none.
    for (std::size_t n = 1; n <= words.size(); ++n) {
        script.at_audio.emplace_back(n * kAudioBytesPerWord,
                                     RealtimeReply::message(partial(first_words(words, n))));
    }
}

// The error code the service gives with each kind of status.
std::string error_code_for(unsigned status) {
    // A status not listed falls back on its class: 422 gives invalid_request and 503 gives
    // internal_error.
    switch (status) {
        case 400:
            return "invalid_request";
        case 401:
            return "invalid_token";
        case 403:
            return "forbidden";
        case 404:
            return "not_found";
        case 413:
            return "payload_too_large";
        case 429:
            return "rate_limited";
        default:
            return status < 500 ? "invalid_request" : "internal_error";
    }
}

std::string text_member(const RecordedRequest& request, const char* name) {
    const Json body = request.json();
    // A body that is no object, a missing member and a member that is no string all give an empty
    // text, so the handlers below need no checks of their own.
    auto it = body.is_object() ? body.find(name) : body.end();
    return body.is_object() && it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// What the answer carries once the stand-in accepted the request: `member`
// becomes `text`; a refusal stays as it was.
StandInResponse answering(StandInResponse accepted, const char* member, const std::string& text) {
    if (accepted.status != 200) return accepted;
    return StandInResponse::data(Json{{member, text}});
}

std::mutex& log_mutex() {
    // Never destroyed, so a thread that still logs while the process ends finds a valid mutex.
    static auto* mu = new std::mutex();
    return *mu;
}

// One line per request: never a header, a query or a body (tokens, code
// verifiers and transcripts travel there).
void log_request(const RecordedRequest& request, unsigned status, std::chrono::milliseconds took) {
    std::lock_guard lock(log_mutex());
    std::printf("%s %s %u %lldms\n", request.method.c_str(), request.path.c_str(), status,
                static_cast<long long>(took.count()));
    // Standard output is usually buffered in blocks when it goes to a pipe or a file, where the
    // lines would otherwise show up late.
    std::fflush(stdout);
}

}  // namespace

// The account the service signs in and the one in the reply to approve both come from here, so
// they agree.
Json development_account() {
    return Json{{"id", "dev"},
                {"email", "dev@example.com"},
                {"displayName", "Development Account"},
                {"syncedAt", "2026-01-01T00:00:00Z"}};
}

const std::vector<std::string>& failable_paths() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const auto* paths = [] {
        auto* all = new std::vector<std::string>{
            testing::kTokenPath,
            testing::kAccountPath,
            testing::kLogoutPath,
            testing::kReleasePath,
            testing::kAuthorizePath,
            testing::kSpeechmaticsBatchPath,
            testing::kWhisperBatchPath,
            testing::kDeepgramBatchPath,
            testing::kPolishPath,
            testing::kAnswerPath,
            testing::kTranslatePath,
            testing::kSpeechmaticsSessionsPath,
            testing::kSpeechmaticsPreparationsPath,
            testing::kSpeechmaticsActivatePath,
            testing::kDeepgramSessionsPath,
            testing::kBatchPath,
        };
        // Taken before the loop, which appends to the same list and would otherwise visit its own
        // additions.
        const std::size_t root = all->size();
        for (std::size_t i = 0; i < root; ++i) {
            // The constructor has the service answer the dictation paths under kPushedPathPrefix
            // as well, so each of them can be told to fail under either form.
            if ((*all)[i].rfind(kDictationPaths, 0) == 0)
                all->push_back(kPushedPathPrefix + (*all)[i]);
        }
        return all;
    }();
    return *paths;
}

DevService::DevService(std::string ca_file)
    : ca_file_(std::move(ca_file)),
      speechmatics_(
          {"eu2.rt.speechmatics.com", "global.rt.speechmatics.com", "*.rt.speechmatics.com"}) {
    // Of its logs the service reads only the analytics endpoint's (the
    // analytics verb): each is kept small, so that hours of requests, bad ones
    // with their bodies included, cost little memory.
    service_.bound_log(kKeptLogEntries, kKeptLogBytes);
    analytics_.bound_log(kKeptLogEntries, kKeptLogBytes);
    speechmatics_.bound_log(kKeptLogEntries, kKeptLogBytes);
    deepgram_.bound_log(kKeptLogEntries, kKeptLogBytes);
    service_.tokens().set_sign_in_account(development_account());
    service_.answer_under(kPushedPathPrefix, kDictationPaths);
    install_answers();
    install_log();
    // A function rather than a fixed script, because the queue and the stalls change while the
    // service runs.
    speechmatics_.set_script_source([this] { return speechmatics_script(); });
    deepgram_.set_script_source([this] { return deepgram_script(); });
}

void DevService::install_log() {
    service_.observe_answers(log_request);
    analytics_.observe_answers(log_request);
    speechmatics_.observe_upgrades(log_request);
    deepgram_.observe_upgrades(log_request);
}

void DevService::install_answers() {
    auto& transcription = service_.transcription();
    for (const char* path : {testing::kSpeechmaticsBatchPath, testing::kWhisperBatchPath,
                             testing::kDeepgramBatchPath}) {
        service_.handle(path, [this, &transcription](const RecordedRequest& r) {
            std::lock_guard lock(upload_mu_);
            transcription.set_transcript(take_transcript(r.header("idempotency-key")));
            return transcription.batch(r);
        });
    }
    // This answer and the next two are built from the request, so a caller can recognise what it
    // sent: "hi" is polished to "hi (polished)", and translated with target_language "fr" it
    // becomes "[fr] hi".
    service_.handle(testing::kPolishPath, [&transcription](const RecordedRequest& r) {
        return answering(transcription.polish(r), "text", text_member(r, "text") + " (polished)");
    });
    service_.handle(testing::kAnswerPath, [&transcription](const RecordedRequest& r) {
        return answering(transcription.answer(r), "answer",
                         "Answer: " + text_member(r, "question"));
    });
    service_.handle(testing::kTranslatePath, [&transcription](const RecordedRequest& r) {
        return answering(transcription.translate(r), "translation",
                         "[" + text_member(r, "target_language") + "] " + text_member(r, "text"));
    });
}

std::string DevService::take_transcript(const std::optional<std::string>& idempotency_key) {
    std::lock_guard lock(mu_);
    // A repeated upload gets the text of its first try and leaves the queue alone. With "one" and
    // "two" queued, key A takes "one", A again gets "one", and key B takes "two".
    if (idempotency_key) {
        if (const std::string* kept = transcripts_by_key_.find(*idempotency_key)) return *kept;
    }
    std::string text;
    if (!transcripts_.empty()) {
        text = std::move(transcripts_.front());
        transcripts_.pop_front();
    }
    // An empty text is remembered as well, so a retry does not take a text that was queued after
    // the first try.
    if (idempotency_key) *transcripts_by_key_.try_emplace(*idempotency_key).first = text;
    return text;
}

bool DevService::take_stall(const std::string& vendor) {
    std::lock_guard lock(mu_);
    // Tests and removes in one step, so a stall is spent on a single session.
    return stalled_.erase(vendor) > 0;
}

RealtimeScript DevService::speechmatics_script() {
    RealtimeScript script;
    if (take_stall("speechmatics")) {
        // A stalled connection leaves the transcript to the batch fallback.
        script.on_start = {RealtimeReply::message(testing::speechmatics::recognition_started()),
                           RealtimeReply::silence()};
    } else {
        // There is no key to remember a session by, so each one that is not stalled takes a fresh
        // text from the queue.
        const std::string text = take_transcript(std::nullopt);
        script = testing::SpeechmaticsStandIn::transcribing(text);
        add_partials(script, text, testing::speechmatics::add_partial_transcript);
    }
    // The vendor acknowledges every audio message.
    script.audio_added = true;
    return script;
}

RealtimeScript DevService::deepgram_script() {
    if (take_stall("deepgram")) {
        // Deepgram has no start message: the upgrade is the start.
        RealtimeScript script;
        script.on_open = {RealtimeReply::silence()};
        return script;
    }
    const std::string text = take_transcript(std::nullopt);
    RealtimeScript script = testing::DeepgramStandIn::transcribing(text);
    add_partials(script, text,
                 [](const std::string& words) { return testing::deepgram::results(words, false); });
    return script;
}

Json DevService::env() const {
    std::vector<std::string> entries = service_.connect_to();
    for (const auto& e : speechmatics_.connect_to()) entries.push_back(e);
    for (const auto& e : deepgram_.connect_to()) entries.push_back(e);
    for (const auto& e : analytics_.connect_to()) entries.push_back(e);
    std::string joined;
    for (const auto& e : entries) joined += (joined.empty() ? "" : ",") + e;
    return Json{{"QUENDLE_CONNECT_TO", joined}, {"QUENDLE_EXTRA_CA_FILE", ca_file_}};
}

Result<std::size_t, std::string> DevService::say(std::string text) {
    // The count is tested under the same lock as the push, so calls made at once cannot exceed the
    // limit together.
    std::lock_guard lock(mu_);
    if (transcripts_.size() >= kMaxQueuedTexts)
        return make_err(std::to_string(kMaxQueuedTexts) +
                        " texts are waiting for recordings already; clear empties the queue");
    transcripts_.push_back(std::move(text));
    // The count includes the text just added: 1 means that the next recording gets it.
    return transcripts_.size();
}

Json DevService::fail(const std::string& path, unsigned status) {
    auto response = StandInResponse::error(status, error_code_for(status),
                                           "The development service was told to fail.");
    if (path == testing::kBatchPath) {
        analytics_.script(path, std::move(response));
    } else {
        service_.script(path, std::move(response));
    }
    return Json{{"failing", {{"path", path}, {"status", status}}}};
}

Json DevService::stall(const std::string& vendor) {
    std::lock_guard lock(mu_);
    // Stalling the same vendor twice before a session starts still stalls one session, as
    // take_stall removes the name altogether.
    stalled_.insert(vendor);
    return Json{{"stalling", vendor}};
}

void DevService::clear() {
    service_.clear_scripts();
    analytics_.clear_scripts();
    // Guards only this class's own members. The texts remembered by key are kept, so an upload
    // repeated after a clear can still get its first transcript.
    std::lock_guard lock(mu_);
    stalled_.clear();
    transcripts_.clear();
}

void DevService::set_release(const Json& release) {
    service_.set_latest_release(release);
}

Json DevService::analytics() const {
    Json batches = Json::array();
    // The log is bounded in the constructor, so after many requests the oldest batches may no
    // longer be listed.
    for (const auto& batch : analytics_.batches()) {
        batches.push_back(
            Json{{"host", batch.host}, {"apiKey", batch.api_key}, {"batch", batch.envelopes}});
    }
    return Json{{"batches", batches}};
}

Result<std::string, std::string> DevService::approve(const std::string& url) {
    auto location = testing::follow_sign_in_page(service_.client_options(), url);
    if (!location) return make_err(std::string("the sign-in page refused the address"));
    // The "?" closes the prefix: the callback address must match in full and carry a query, and an
    // address that merely begins like it is refused.
    if (location->rfind(std::string(testing::kCallbackUrl) + "?", 0) != 0)
        return make_err(std::string("the sign-in page sent the browser elsewhere"));
    return *location;
}

}  // namespace quendle::devserver
