/*
 * Answers recorded requests as the transcription endpoints would, with texts a test has set
 * beforehand. A request passes the token check first, then a shape check (a multipart upload for a
 * batch, a JSON object with given string members for the rest), and then the reply is built from
 * the current texts under the lock. Texts, accepted tokens and ids share one mutex that is not
 * recursive. The token check takes that mutex itself, so a handler must finish its checks before
 * it locks.
 */
#include "support/transcription_stand_in.h"

#include "common/encoding.h"
#include "support/service_stand_in.h"

namespace quendle::testing {
namespace {

// A parameter of a Content-Type or Content-Disposition value: a token or a
// quoted string with backslash escapes.
std::optional<std::string> header_parameter(std::string_view value, std::string_view name) {
    // The search starts at the first semicolon, so the leading media type or disposition is never
    // taken for a parameter. For form-data; name="a\"b" and the name "name" the result is a"b,
    // without the outer quotes.
    for (std::size_t at = value.find(';'); at != std::string_view::npos; at = value.find(';', at)) {
        ++at;
        while (at < value.size() && value[at] == ' ') ++at;
        const std::size_t eq = value.find('=', at);
        if (eq == std::string_view::npos) return std::nullopt;
        // The parameter's own name is lowered before comparing, so `name` must be passed in lower
        // case. On a mismatch `at` already stands past the semicolon, which lets the loop step
        // find the next one.
        if (to_lower_ascii(value.substr(at, eq - at)) != name) continue;
        std::string out;
        std::size_t i = eq + 1;
        if (i < value.size() && value[i] == '"') {
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                // The backslash is dropped and the character after it taken literally, so an
                // escaped quote does not end the value. A backslash that is the last character has
                // nothing to escape and is kept.
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                out += value[i];
            }
        } else {
            while (i < value.size() && value[i] != ';') out += value[i++];
        }
        return out;
    }
    return std::nullopt;
}

// Strips spaces only, not tabs. The result is a view into the caller's text and must not outlive
// it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

// Walks the body once: `at` stands at the start of a part's headers, the blank line ends them, and
// the next delimiter ends the data. A single bad part makes the whole result empty; parts read
// before it are not returned.
std::optional<std::vector<FormPart>> parse_multipart(const RecordedRequest& request) {
    auto type = request.header("content-type");
    if (!type || to_lower_ascii(type->substr(0, type->find(';'))) != "multipart/form-data")
        return std::nullopt;
    auto boundary = header_parameter(*type, "boundary");
    if (!boundary || boundary->empty()) return std::nullopt;
    const std::string_view body = request.body;
    // The opening boundary has no line break before it, while the later ones do. The break belongs
    // to the delimiter, so it is not counted as part's data. A body with text before the first
    // boundary is refused here.
    const std::string first = "--" + *boundary + "\r\n";
    const std::string delimiter = "\r\n--" + *boundary;
    if (body.substr(0, first.size()) != first) return std::nullopt;
    std::vector<FormPart> parts;
    std::size_t at = first.size();
    for (;;) {
        const std::size_t head_end = body.find("\r\n\r\n", at);
        if (head_end == std::string_view::npos) return std::nullopt;
        FormPart part;
        bool named = false;
        // The header block excludes the blank line, so its last line has no CRLF of its own; the
        // npos case below takes that line and empties `head` to end the loop.
        std::string_view head = body.substr(at, head_end - at);
        while (!head.empty()) {
            const std::size_t eol = head.find("\r\n");
            const std::string_view line = head.substr(0, eol);
            head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return std::nullopt;
            const std::string field = to_lower_ascii(trimmed(line.substr(0, colon)));
            const std::string_view value = trimmed(line.substr(colon + 1));
            if (field == "content-disposition") {
                if (to_lower_ascii(value.substr(0, value.find(';'))) != "form-data")
                    return std::nullopt;
                // A file name is optional and tells an upload from a plain field, but a part
                // without a name is refused, as is one with no Content-Disposition at all (the
                // `named` check below).
                auto name = header_parameter(value, "name");
                if (!name) return std::nullopt;
                part.name = *name;
                part.file_name = header_parameter(value, "filename");
                named = true;
            } else if (field == "content-type") {
                part.content_type = std::string(value);
            }
        }
        if (!named) return std::nullopt;
        const std::size_t data_start = head_end + 4;
        // The search begins right after the blank line, so a part with no data is accepted: its
        // delimiter is found at data_start and `bytes` stays empty. Line breaks inside the data
        // are kept as they came.
        const std::size_t data_end = body.find(delimiter, data_start);
        if (data_end == std::string_view::npos) return std::nullopt;
        part.bytes = std::string(body.substr(data_start, data_end - data_start));
        parts.push_back(std::move(part));
        at = data_end + delimiter.size();
        // Two dashes after the boundary close the body, and whatever follows is ignored. A line
        // break means another part; other text, such as a longer boundary that merely begins with
        // this one, makes the body malformed.
        if (body.substr(at, 2) == "--") return parts;
        if (body.substr(at, 2) != "\r\n") return std::nullopt;
        at += 2;
    }
}

TranscriptionService::TranscriptionService(std::shared_ptr<TokenService> tokens)
    : tokens_(std::move(tokens)) {}

// Like the other setters, this may run while requests are being answered: a reply built before the
// lock is taken carries the old text, a later one the new.
void TranscriptionService::set_transcript(std::string text) {
    std::lock_guard lock(mu_);
    transcript_ = std::move(text);
}

void TranscriptionService::set_polished_text(std::string text) {
    std::lock_guard lock(mu_);
    polished_text_ = std::move(text);
}

void TranscriptionService::set_answer(std::string text) {
    std::lock_guard lock(mu_);
    answer_ = std::move(text);
}

void TranscriptionService::set_translation(std::string text) {
    std::lock_guard lock(mu_);
    translation_ = std::move(text);
}

void TranscriptionService::accept_token(std::string token) {
    std::lock_guard lock(mu_);
    accepted_tokens_.insert(std::move(token));
}

std::optional<std::string> TranscriptionService::transcription_id(
    const std::string& idempotency_key) const {
    std::lock_guard lock(mu_);
    const std::string* id = ids_by_key_.find(idempotency_key);
    // The id is copied while the lock is still held, since `id` points into the shared map.
    return id ? std::optional(*id) : std::nullopt;
}

bool TranscriptionService::authorized(const RecordedRequest& request) const {
    auto token = request.bearer();
    if (!token) return false;
    // The token service is asked before mu_ is taken, so its own work never runs under this lock.
    if (tokens_->is_current_access_token(*token)) return true;
    std::lock_guard lock(mu_);
    return accepted_tokens_.count(*token) > 0;
}

std::optional<StandInResponse> TranscriptionService::refusal(
    const RecordedRequest& request, const std::vector<std::string>& members) const {
    if (!authorized(request))
        return StandInResponse::error(401, "invalid_token", "The access token is not valid.");
    // The token was checked first, so a request with both a bad token and a bad body gets 401, not
    // 400.
    const Json body = request.json();
    bool complete = request.method == "POST" && body.is_object();
    // The && stops at the first failure, so a body that is no object, or lacks the member, is
    // never indexed. Members beyond the required ones are ignored.
    for (const auto& member : members)
        complete = complete && body.contains(member) && body[member].is_string();
    if (!complete) return StandInResponse::error(400, "invalid_request", "Malformed request.");
    return std::nullopt;
}

StandInResponse TranscriptionService::batch(const RecordedRequest& request) {
    if (!authorized(request))
        return StandInResponse::error(401, "invalid_token", "The access token is not valid.");
    auto parts = parse_multipart(request);
    auto key = request.header("idempotency-key");
    // Only the first part's name is checked; further parts may carry anything.
    if (request.method != "POST" || !parts || parts->empty() || parts->front().name != "file" ||
        !key) {
        return StandInResponse::error(400, "invalid_request", "Malformed upload.");
    }
    std::lock_guard lock(mu_);
    // A repeated key finds its earlier id and keeps it. The transcript is not stored with the id,
    // so a repeat after set_transcript() answers the old id with the new text.
    auto [id, fresh] = ids_by_key_.try_emplace(*key);
    // Eight random bytes in hex give sixteen digits after the prefix.
    if (fresh) *id = "tr_" + hex_encode(secure_random_bytes(8));
    return StandInResponse::data(Json{{"id", *id},
                                      {"status", "completed"},
                                      {"original_text", transcript_},
                                      {"language_code", "en"},
                                      {"model", "stand-in"}});
}

StandInResponse TranscriptionService::completion(const RecordedRequest& request) {
    // The text is required but not kept, and no id is looked up, so a completion leaves no trace
    // in this class.
    if (auto refused = refusal(request, {"text"})) return *refused;
    return StandInResponse::data(Json{{"confirmed", true}});
}

StandInResponse TranscriptionService::polish(const RecordedRequest& request) {
    // The transcription id must be a string but is not compared with the ids given out by batch().
    if (auto refused = refusal(request, {"style", "text", "transcription_id"})) return *refused;
    std::lock_guard lock(mu_);
    return StandInResponse::data(Json{{"text", polished_text_}});
}

StandInResponse TranscriptionService::answer(const RecordedRequest& request) {
    if (auto refused = refusal(request, {"question", "transcription_id"})) return *refused;
    std::lock_guard lock(mu_);
    return StandInResponse::data(Json{{"answer", answer_}});
}

StandInResponse TranscriptionService::translate(const RecordedRequest& request) {
    if (auto refused = refusal(request, {"target_language", "text", "transcription_id"}))
        return *refused;
    std::lock_guard lock(mu_);
    return StandInResponse::data(Json{{"translation", translation_}});
}

}  // namespace quendle::testing
