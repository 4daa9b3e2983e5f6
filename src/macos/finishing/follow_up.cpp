/*
 * Turns a finished transcription into one assistant request and turns its answer into publishes.
 * The small builders are free of side effects: they make the target language, the body, the
 * request and the update for each case. native_follow_up strings them together on the caller's
 * thread, publishing "thinking" first and then exactly one closing phase on each path it returns
 * from. The owner check comes before the credentials are read, and the credentials before the
 * request. Each update starts from the same base fields, so the transcript is still there when the
 * follow-up fails.
 */
#include "macos/finishing/follow_up.h"

#include "common/unicode.h"
#include "common/url.h"
#include "config/settings.h"
#include "desktop_auth/refresh.h"

namespace quendle::macos {
namespace {

using dictation_state::Coded;
using dictation_state::Delivery;
using dictation_state::Phase;

bool is_translation(RecordingMode mode) {
    return mode == RecordingMode::translation;
}

// The fields every publish of a follow-up carries.
dictation_state::NativeUpdate base_update(RecordingMode mode,
                                          const NativeTranscription& transcription,
                                          std::string_view target) {
    dictation_state::NativeUpdate update;
    update.result_id = transcription.id;
    update.transcript = transcription.text;
    // Left unset for an answer, so a target language in the update marks a translation.
    if (is_translation(mode)) update.target_language = std::string(target);
    update.delivery = Delivery::not_applicable;
    return update;
}

}  // namespace

std::string_view follow_up_operation(RecordingMode mode) {
    return is_translation(mode) ? "translation" : "answer";
}

std::string follow_up_target_language(std::string_view target_setting,
                                      const NativeTranscription& transcription) {
    std::optional<std::string_view> detected;
    // The view points into the transcription's own string, which outlives this call. Without a
    // detected language the setting is resolved against nothing.
    if (transcription.language_code) detected = *transcription.language_code;
    return config::resolve_translation_target_language(target_setting, detected);
}

SortedJson follow_up_request_body(RecordingMode mode, const NativeTranscription& transcription,
                                  std::string_view target) {
    if (is_translation(mode)) {
        return SortedJson{{"target_language", std::string(target)},
                          {"text", transcription.text},
                          {"transcription_id", transcription.id}};
    }
    return SortedJson{{"question", transcription.text}, {"transcription_id", transcription.id}};
}

desktop_auth::NativeRequestBuilder build_follow_up_request(std::string_view base_url,
                                                           RecordingMode mode,
                                                           const SortedJson& body) {
    // URL and body are built now and owned by the closure, because base_url is only a view and may
    // be gone when the builder runs. Repeated calls therefore produce the same request.
    return [url = join_url(base_url, is_translation(mode) ? "/v1/assistant/translate"
                                                          : "/v1/assistant/answer"),
            text = dump_json(body)](HttpClient&) -> Result<HttpRequest, std::string> {
        return json_post_request(url, text);
    };
}

FollowUpPublish follow_up_thinking(RecordingMode mode, const NativeTranscription& transcription,
                                   std::string_view target) {
    dictation_state::NativeUpdate update = base_update(mode, transcription, target);
    update.notice = Coded(is_translation(mode) ? "translating" : "generating_answer");
    return {Phase::thinking, std::move(update)};
}

FollowUpPublish follow_up_failure(RecordingMode mode, const NativeTranscription& transcription,
                                  std::string_view target, Coded error) {
    dictation_state::NativeUpdate update = base_update(mode, transcription, target);
    update.error = std::move(error);
    return {Phase::error, std::move(update)};
}

// Sorts the answer into one publish, first match wins: no response at all, then 401, then a 2xx
// with usable text, and last everything else as a "server" error. An invalidated session and a 401
// both end as "unauthorized" with reason "revoked" and ask for the credential to be rejected.
FollowUpPublish follow_up_outcome(
    RecordingMode mode, const NativeTranscription& transcription, std::string_view target,
    const Result<desktop_auth::NativeHttpResponse, desktop_auth::DesktopAuthCommandError>& sent) {
    const std::string operation(follow_up_operation(mode));
    const Coded revoked = Coded("unauthorized").with("reason", "revoked");
    if (!sent) {
        const auto& error = sent.error();
        // Tested ahead of the session check, so a mere account change does not get the credential
        // rejected.
        if (error.code() == "account_changed")
            return follow_up_failure(mode, transcription, target, Coded("account_changed"));
        if (desktop_auth::desktop_auth_error_invalidates_session(error)) {
            auto out = follow_up_failure(mode, transcription, target, revoked);
            out.reject_credential = true;
            return out;
        }
        return follow_up_failure(mode, transcription, target,
                                 Coded("network").with("operation", operation));
    }
    const auto& answer = sent.value();
    if (answer.status == 401) {
        auto out = follow_up_failure(mode, transcription, target, revoked);
        out.reject_credential = true;
        return out;
    }
    if (answer.status >= 200 && answer.status <= 299) {
        std::optional<std::string> text;
        // A body that is not JSON or lacks the string leaves text empty and falls through to the
        // server error below.
        if (auto json = parse_json(answer.body)) {
            text = json_string_at(json.value(),
                                  {"data", is_translation(mode) ? "translation" : "answer"});
        }
        // Whitespace alone is no result. A 200 with {"data": {"answer": "  "}} is published as
        // "server" with operation "answer" and status "200".
        if (text && !is_blank_unicode(*text)) {
            dictation_state::NativeUpdate update = base_update(mode, transcription, target);
            update.output = std::move(*text);
            update.notice = is_translation(mode)
                                ? Coded("translated").with("target", std::string(target))
                                : Coded("answer");
            return {Phase::result, std::move(update)};
        }
    }
    return follow_up_failure(
        mode, transcription, target,
        Coded("server").with("operation", operation).with("status", std::to_string(answer.status)));
}

void native_follow_up(const FollowUpContext& context, const NativeTranscription& transcription,
                      RecordingMode mode, const FollowUpPublisher& publish) {
    // Resolved once, so the request body, "thinking" and the closing publish all name the same
    // language.
    const std::string target = follow_up_target_language(context.target_setting, transcription);
    auto thinking = follow_up_thinking(mode, transcription, target);
    publish(thinking.phase, thinking.update);
    // The answer would go out under an account that is no longer signed in.
    if (!context.owner_is_current(context.owner)) {
        auto out = follow_up_failure(mode, transcription, target, Coded("account_changed"));
        publish(out.phase, out.update);
        return;
    }
    auto builder = build_follow_up_request(context.api_base_url, mode,
                                           follow_up_request_body(mode, transcription, target));
    auto credentials = context.credentials.get();
    // The credentials' own error is published unchanged, and no request is sent.
    if (!credentials) {
        auto out = follow_up_failure(mode, transcription, target, credentials.error());
        publish(out.phase, out.update);
        return;
    }
    const NativeCredentials& sent_with = credentials.value();
    auto sent =
        desktop_auth::send_authorized_request(context.owner.server_id, sent_with.legacy_token,
                                              context.owner.scope, sent_with.account_id, builder);
    auto out = follow_up_outcome(mode, transcription, target, sent);
    // The token that was actually sent is the one rejected, rather than whatever is current by
    // now. It happens before the publish, so whoever reacts to the error finds the credential
    // already rejected.
    if (out.reject_credential) context.credentials.reject(sent_with.legacy_token);
    publish(out.phase, out.update);
}

}  // namespace quendle::macos
