/*
 * Answers the session, preparation and activation requests of two speech services with made-up ids
 * and tokens. Each handler first checks the bearer token with the token service, then builds its
 * JSON from the request and the settings a test has changed. A preparation hands out a ticket that
 * a later activation uses up. Requests arrive on several connection threads, so settings, ids and
 * tickets are shared under mu_.
 */
#include "support/realtime_sessions.h"

#include "common/encoding.h"
#include "support/service_stand_in.h"

namespace quendle::testing {
namespace {

// Eight random bytes make 16 hex digits, so "pt_" gives a ticket of 19 characters.
std::string fresh(const char* prefix) {
    return prefix + hex_encode(secure_random_bytes(8));
}

StandInResponse unauthorized() {
    return StandInResponse::error(401, "unauthorized", "The access token is not valid.");
}

}  // namespace

RealtimeSessions::RealtimeSessions(std::shared_ptr<TokenService> tokens)
    : tokens_(std::move(tokens)) {}

// Merges by top-level key: later calls add to earlier ones, and a repeated key takes the newest
// value. A null is stored as well, and removes the field when an answer is built.
void RealtimeSessions::set_speechmatics_realtime(const Json& changes) {
    std::lock_guard lock(mu_);
    for (const auto& [key, value] : changes.items()) changes_[key] = value;
}

void RealtimeSessions::set_deepgram_url(const std::string& url) {
    std::lock_guard lock(mu_);
    deepgram_url_ = url;
}

bool RealtimeSessions::authorized(const RecordedRequest& request) const {
    auto bearer = request.bearer();
    return bearer && tokens_->is_current_access_token(*bearer);
}

// Takes mu_ itself, so callers must not hold it.
Json RealtimeSessions::realtime_for(const Json& body) {
    // The object check comes first because a body that is not JSON arrives as null; that, a
    // missing language or one that is not a string gives "en".
    const std::string language =
        body.is_object() && body.contains("language") && body["language"].is_string()
            ? body["language"].get<std::string>()
            : "en";
    // "auto" becomes language "multi" with model "melia-1"; "de" stays "de" with model "enhanced".
    const bool multi = language == "auto" || language == "multi";
    Json realtime = {
        {"url", "wss://eu2.rt.speechmatics.com/v2"},
        {"token", fresh("smt_")},
        {"language", multi ? "multi" : language},
        {"model", multi ? "melia-1" : "enhanced"},
        {"audio_format", {{"type", "raw"}, {"encoding", "pcm_s16le"}, {"sample_rate", 16000}}},
        {"packet_ms", 40}};
    std::lock_guard lock(mu_);
    // Changes go on last, so they win over the defaults. They replace whole values: a change to
    // "audio_format" must bring all its fields, and {"packet_ms": null} leaves that field out.
    for (const auto& [key, value] : changes_.items()) {
        if (value.is_null()) {
            realtime.erase(key);
        } else {
            realtime[key] = value;
        }
    }
    return realtime;
}

// A retry with the same idempotency key gets the same id while the key is still kept. Without a
// key each request gets a new id, which transcription_id() cannot find.
std::string RealtimeSessions::session_id(const RecordedRequest& request) {
    const std::string key = request.header("idempotency-key").value_or("");
    std::lock_guard lock(mu_);
    if (key.empty()) return fresh("tr_");
    // The lookup and the fill share one lock, so two requests with the same new key cannot end up
    // with different ids.
    auto [id, added] = ids_by_key_.try_emplace(key);
    if (added) *id = fresh("tr_");
    return *id;
}

StandInResponse RealtimeSessions::speechmatics_session(const RecordedRequest& request) {
    if (!authorized(request)) return unauthorized();
    const Json data = {{"id", session_id(request)}, {"realtime", realtime_for(request.json())}};
    return StandInResponse::json(200, Json{{"data", data}});
}

// Does not look at the idempotency key: a repeated request gets another id and another ticket.
StandInResponse RealtimeSessions::speechmatics_preparation(const RecordedRequest& request) {
    if (!authorized(request)) return unauthorized();
    const std::string ticket = fresh("pt_");
    {
        // The ticket is stored as not yet activated before the answer leaves, so an activation
        // that follows at once finds it.
        std::lock_guard lock(mu_);
        (void)tickets_.try_emplace(ticket);
    }
    const Json data = {{"id", fresh("tr_")},
                       {"preparation_ticket", ticket},
                       {"realtime", realtime_for(request.json())}};
    return StandInResponse::json(201, Json{{"data", data}});
}

StandInResponse RealtimeSessions::activate(const RecordedRequest& request) {
    if (!authorized(request)) return unauthorized();
    const Json body = request.json();
    const std::string ticket = body.is_object() && body.contains("preparation_ticket") &&
                                       body["preparation_ticket"].is_string()
                                   ? body["preparation_ticket"].get<std::string>()
                                   : std::string();
    // Held from the lookup to the update, so of two simultaneous activations of one ticket just
    // one gets 200.
    std::lock_guard lock(mu_);
    bool* activated = tickets_.find(ticket);
    // Unknown, dropped and already used tickets get the same 404. So does a missing one: it is
    // looked up as "", and issued tickets start with "pt_".
    if (!activated || *activated)
        return StandInResponse::error(404, "preparation_not_found", "Unknown preparation ticket.");
    *activated = true;
    activated_.push_back(ticket);
    // Drops the oldest entry once the limit is passed, so the list stays bounded and in order of
    // activation.
    if (activated_.size() > kKeptActivations) activated_.erase(activated_.begin());
    return StandInResponse::json(200, Json{{"data", {{"activated", true}}}});
}

StandInResponse RealtimeSessions::deepgram_session(const RecordedRequest& request) {
    if (!authorized(request)) return unauthorized();
    std::string url;
    {
        // Copied in a block of its own, because session_id() below locks mu_ again.
        std::lock_guard lock(mu_);
        url = deepgram_url_;
    }
    const Json data = {{"id", session_id(request)},
                       {"realtime", {{"url", url}, {"token", fresh("dgt_")}}}};
    return StandInResponse::json(200, Json{{"data", data}});
}

std::optional<std::string> RealtimeSessions::transcription_id(
    const std::string& idempotency_key) const {
    // Returns a copy, since the stored id may be dropped once the lock is released.
    std::lock_guard lock(mu_);
    const std::string* id = ids_by_key_.find(idempotency_key);
    return id ? std::optional(*id) : std::nullopt;
}

std::vector<std::string> RealtimeSessions::activated_tickets() const {
    std::lock_guard lock(mu_);
    return activated_;
}

void install_realtime_paths(HttpsStandIn& stand_in,
                            const std::shared_ptr<RealtimeSessions>& sessions) {
    // Each handler holds its own shared pointer, so the sessions live at least as long as the
    // handlers do.
    stand_in.handle(kSpeechmaticsSessionsPath, [sessions](const RecordedRequest& r) {
        return sessions->speechmatics_session(r);
    });
    stand_in.handle(kSpeechmaticsPreparationsPath, [sessions](const RecordedRequest& r) {
        return sessions->speechmatics_preparation(r);
    });
    stand_in.handle(kSpeechmaticsActivatePath,
                    [sessions](const RecordedRequest& r) { return sessions->activate(r); });
    stand_in.handle(kDeepgramSessionsPath,
                    [sessions](const RecordedRequest& r) { return sessions->deepgram_session(r); });
}

}  // namespace quendle::testing
