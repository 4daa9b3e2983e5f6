#include "macos/finishing/follow_up.h"

#include <gtest/gtest.h>

#include "desktop_auth/profile.h"
#include "macos/finishing/regeneration.h"
#include "support/desktop_client_harness.h"

namespace quendle::macos {
namespace {

using desktop_auth::DesktopAuthCommandError;
using desktop_auth::NativeHttpResponse;
using dictation_state::CapturedOwner;
using dictation_state::Coded;
using dictation_state::Delivery;
using dictation_state::PendingResult;
using dictation_state::Phase;

using testing::StandInResponse;
using Sent = Result<NativeHttpResponse, DesktopAuthCommandError>;

// Gives optional codes a form that EXPECT_EQ can print. An absent code becomes "none", which is
// not a JSON object, so a missing code cannot pass for a present one.
std::string text_of(const std::optional<Coded>& c) {
    return c ? dump_json(c->to_json()) : "none";
}

// The detected language is German, so "auto" resolves to "zh" wherever this is used unchanged.
// Tests below expect the id and text back in updates and request bodies, so a changed value here
// needs changes there.
const NativeTranscription kQuestion{"tr_9", "what is two and two", {}, "de", std::nullopt};

TEST(FollowUp, TargetLanguage) {
    struct Case {
        const char* name;
        const char* setting;
        std::optional<std::string> detected;
        const char* target;
    };
    // With "auto", detected Chinese, with or without a region, goes to "en", German goes to "zh",
    // and nothing detected falls back to "en". An explicit setting wins even where it equals the
    // detected language, so "en" over English text stays "en".
    const Case cases[] = {
        {"auto, Chinese detected", "auto", "zh-CN", "en"},
        {"auto, zh", "auto", "zh", "en"},
        {"auto, German detected", "auto", "de", "zh"},
        {"auto, nothing detected", "auto", std::nullopt, "en"},
        {"en stays", "en", "en", "en"},
        {"zh stays", "zh", "zh", "zh"},
    };
    for (const auto& c : cases) {
        NativeTranscription t = kQuestion;
        t.language_code = c.detected;
        EXPECT_EQ(follow_up_target_language(c.setting, t), c.target) << c.name;
    }
}

// Both calls pass "zh", but just the translation keeps it; the assistant has no target, so the
// field stays empty. The result id and transcript are in the update before a response exists.
TEST(FollowUp, ThinkingCarriesTheTranscriptAndNoTargetForTheAssistant) {
    auto assistant = follow_up_thinking(RecordingMode::assistant, kQuestion, "zh");
    EXPECT_EQ(assistant.phase, Phase::thinking);
    EXPECT_EQ(assistant.update.result_id, "tr_9");
    EXPECT_EQ(assistant.update.transcript, kQuestion.text);
    EXPECT_EQ(assistant.update.target_language, std::nullopt);
    EXPECT_EQ(text_of(assistant.update.notice), text_of(Coded("generating_answer")));
    EXPECT_EQ(assistant.update.delivery, Delivery::not_applicable);
    auto translation = follow_up_thinking(RecordingMode::translation, kQuestion, "zh");
    EXPECT_EQ(translation.update.target_language, "zh");
    EXPECT_EQ(text_of(translation.update.notice), text_of(Coded("translating")));
}

TEST(FollowUp, WhatEachAnswerPublishes) {
    // Statuses such as 401 and 500 travel as success values, so follow_up_outcome has to look at
    // the status itself.
    auto answer = [](std::uint16_t status, std::string body) -> Sent {
        return NativeHttpResponse{status, std::move(body)};
    };
    auto failed = [](const char* code) -> Sent {
        return make_err(DesktopAuthCommandError::make(code, "message"));
    };
    // Two routes end in this value: a 401 response and the command error "refresh_reuse". Both
    // also ask for the credential to be rejected.
    const Coded revoked = Coded("unauthorized").with("reason", "revoked");
    struct Case {
        const char* name;
        RecordingMode mode;
        Sent sent;
        Phase phase;
        std::optional<std::string> output;
        std::optional<Coded> notice;
        std::optional<Coded> error;
        bool reject;
    };
    // A text counts when the status is 200 or 201 and the mode's own field holds a string that is
    // not blank. It is kept as it came, so "  four \n" keeps its spaces and line break. Other
    // responses here, apart from 401, give "server" with the operation and the status as text: a
    // blank answer under 200 reports "200", and a 500 fails even with a valid answer in its body.
    const Case cases[] = {
        {"an answer, kept untrimmed", RecordingMode::assistant,
         answer(200, R"({"data":{"answer":"  four \n"}})"), Phase::result, std::string("  four \n"),
         Coded("answer"), std::nullopt, false},
        {"a translation", RecordingMode::translation,
         answer(201, R"({"data":{"translation":"vier"}})"), Phase::result, std::string("vier"),
         Coded("translated").with("target", "zh"), std::nullopt, false},
        {"a blank answer", RecordingMode::assistant, answer(200, R"({"data":{"answer":"   "}})"),
         Phase::error, std::nullopt, std::nullopt,
         Coded("server").with("operation", "answer").with("status", "200"), false},
        {"an answer under the other pointer", RecordingMode::translation,
         answer(200, R"({"data":{"answer":"four"}})"), Phase::error, std::nullopt, std::nullopt,
         Coded("server").with("operation", "translation").with("status", "200"), false},
        {"a number", RecordingMode::translation, answer(200, R"({"data":{"translation":4}})"),
         Phase::error, std::nullopt, std::nullopt,
         Coded("server").with("operation", "translation").with("status", "200"), false},
        {"not JSON", RecordingMode::assistant, answer(200, "four"), Phase::error, std::nullopt,
         std::nullopt, Coded("server").with("operation", "answer").with("status", "200"), false},
        {"a text under an error status", RecordingMode::assistant,
         answer(500, R"({"data":{"answer":"four"}})"), Phase::error, std::nullopt, std::nullopt,
         Coded("server").with("operation", "answer").with("status", "500"), false},
        {"401", RecordingMode::assistant, answer(401, ""), Phase::error, std::nullopt, std::nullopt,
         revoked, true},
        {"account changed", RecordingMode::translation, failed("account_changed"), Phase::error,
         std::nullopt, std::nullopt, Coded("account_changed"), false},
        {"a session-invalidating error", RecordingMode::assistant, failed("refresh_reuse"),
         Phase::error, std::nullopt, std::nullopt, revoked, true},
        {"another request error", RecordingMode::translation, failed("network_unavailable"),
         Phase::error, std::nullopt, std::nullopt,
         Coded("network").with("operation", "translation"), false},
        {"an unreadable answer", RecordingMode::assistant, failed("invalid_response"), Phase::error,
         std::nullopt, std::nullopt, Coded("network").with("operation", "answer"), false},
    };
    for (const auto& c : cases) {
        auto out = follow_up_outcome(c.mode, kQuestion, "zh", c.sent);
        EXPECT_EQ(out.phase, c.phase) << c.name;
        EXPECT_EQ(out.update.output, c.output) << c.name;
        EXPECT_EQ(text_of(out.update.notice), text_of(c.notice)) << c.name;
        EXPECT_EQ(text_of(out.update.error), text_of(c.error)) << c.name;
        EXPECT_EQ(out.reject_credential, c.reject) << c.name;
        // These checks hold for errors too: a failed follow-up still names the result and
        // transcript it belongs to, and a failed translation keeps its target.
        EXPECT_EQ(out.update.result_id, "tr_9") << c.name;
        EXPECT_EQ(out.update.transcript, kQuestion.text) << c.name;
        EXPECT_EQ(out.update.delivery, Delivery::not_applicable) << c.name;
        EXPECT_EQ(out.update.target_language, c.mode == RecordingMode::translation
                                                  ? std::optional<std::string>("zh")
                                                  : std::nullopt)
            << c.name;
    }
}

TEST(FollowUp, RequestsThroughTheService) {
    testing::DesktopClientHarness h;
    auto session = h.store_session();
    // The two texts differ, so a request sent to the wrong path would show up in the output.
    h.service.transcription().set_answer("four");
    h.service.transcription().set_translation("vier");
    struct Case {
        RecordingMode mode;
        const char* path;
        const char* body;
        const char* output;
    };
    const Case cases[] = {
        {RecordingMode::assistant, testing::kAnswerPath,
         R"({"question":"what is two and two","transcription_id":"tr_9"})", "four"},
        {RecordingMode::translation, testing::kTranslatePath,
         R"({"target_language":"zh","text":"what is two and two","transcription_id":"tr_9"})",
         "vier"},
    };
    for (const auto& c : cases) {
        const std::string target = follow_up_target_language("auto", kQuestion);
        // The base address ends in two extra slashes, yet the request has to arrive under exactly
        // c.path. The target is passed in both modes, though the assistant's expected body has no
        // target_language.
        auto sent = desktop_auth::send_authorized_request(
            testing::kServerId, std::nullopt, session.local_scope_id, session.session_id,
            build_follow_up_request(desktop_auth::built_in_service_origin() + "//", c.mode,
                                    follow_up_request_body(c.mode, kQuestion, target)));
        auto out = follow_up_outcome(c.mode, kQuestion, target, sent);
        EXPECT_EQ(out.update.output, c.output) << c.path;
        auto seen = h.service.requests(c.path);
        ASSERT_EQ(seen.size(), 1u) << c.path;
        // Compared as text, so key order counts: the expected keys stand in alphabetical order.
        EXPECT_EQ(seen[0].body, c.body);
        EXPECT_EQ(seen[0].header("accept"), "application/json") << c.path;
        EXPECT_EQ(seen[0].header("content-type"), "application/json") << c.path;
        EXPECT_FALSE(seen[0].header("idempotency-key")) << c.path;
    }
}

// What one follow-up published: phase name, then notice, output or error.
std::vector<std::string> run_follow_up(const FollowUpContext& context, RecordingMode mode) {
    std::vector<std::string> out;
    native_follow_up(context, kQuestion, mode,
                     [&](Phase phase, const dictation_state::NativeUpdate& u) {
                         // Builds one line per update, such as the phase "result", the notice
                         // {"code":"answer"} and the output "four", joined by spaces. Absent parts
                         // add nothing, so an unexpected notice or error changes the line and
                         // fails the comparison.
                         std::string line(phase.as_str());
                         if (u.notice) line += " " + text_of(u.notice);
                         if (u.output) line += " " + *u.output;
                         if (u.error) line += " " + text_of(u.error);
                         out.push_back(line);
                     });
    return out;
}

TEST(FollowUp, ThinkingThenOneOutcome) {
    testing::DesktopClientHarness h;
    auto session = h.store_session();
    h.service.transcription().set_answer("four");
    h.service.transcription().set_translation("vier");
    // Holds optional tokens rather than a count, so a rejection without a token is still an entry.
    std::vector<std::optional<std::string>> rejected;
    const CapturedOwner owner{session.local_scope_id, testing::kServerId, 0};
    auto context_with = [&](std::function<bool(const CapturedOwner&)> current,
                            std::optional<Coded> credential_error) {
        FollowUpContext c;
        c.owner = owner;
        c.api_base_url = desktop_auth::built_in_service_origin() + "/";
        c.target_setting = "auto";
        c.owner_is_current = std::move(current);
        // Copies credential_error and the session, because credential_error is a parameter and is
        // gone by the time the loop below runs the context.
        c.credentials.get = [=]() -> Result<NativeCredentials, Coded> {
            if (credential_error) return make_err(*credential_error);
            return NativeCredentials{std::nullopt, session.session_id};
        };
        // Refers to the list in the test body, so rejections from a context stored in the table
        // land where the loop counts them.
        c.credentials.reject = [&](const std::optional<std::string>& token) {
            rejected.push_back(token);
        };
        return c;
    };
    auto current = [&](const CapturedOwner& o) { return o == owner; };
    auto gone = [](const CapturedOwner&) { return false; };
    const std::string thinking_answer = R"(thinking {"code":"generating_answer"})";
    struct Case {
        const char* name;
        FollowUpContext context;
        RecordingMode mode;
        std::optional<StandInResponse> script;  // a 401 twice: the client resends once
        std::vector<std::string> published;
        std::size_t requests;
        std::size_t rejections;
    };
    // The thinking line comes first in every case, even where no request follows: a changed
    // account and missing credentials are reported after it, with 0 requests. The 401 case counts
    // 2 requests but 1 rejection, so the credential is given up once, after the resend. A blank
    // answer is a server error and leaves the credential alone.
    const Case cases[] = {
        {"an answer",
         context_with(current, std::nullopt),
         RecordingMode::assistant,
         std::nullopt,
         {thinking_answer, R"(result {"code":"answer"} four)"},
         1,
         0},
        {"a translation, German detected so into Chinese",
         context_with(current, std::nullopt),
         RecordingMode::translation,
         std::nullopt,
         {R"(thinking {"code":"translating"})",
          R"(result {"code":"translated","params":{"target":"zh"}} vier)"},
         1,
         0},
        {"the account changed before the request",
         context_with(gone, std::nullopt),
         RecordingMode::assistant,
         std::nullopt,
         {thinking_answer, R"(error {"code":"account_changed"})"},
         0,
         0},
        {"no credentials",
         context_with(current, Coded("unauthorized")),
         RecordingMode::assistant,
         std::nullopt,
         {thinking_answer, R"(error {"code":"unauthorized"})"},
         0,
         0},
        {"401 after the resend",
         context_with(current, std::nullopt),
         RecordingMode::assistant,
         StandInResponse::error(401, "invalid_token"),
         {thinking_answer, R"(error {"code":"unauthorized","params":{"reason":"revoked"}})"},
         2,
         1},
        {"a blank answer",
         context_with(current, std::nullopt),
         RecordingMode::assistant,
         StandInResponse::data(Json{{"answer", "   "}}),
         {thinking_answer,
          R"(error {"code":"server","params":{"operation":"answer","status":"200"}})"},
         1,
         0},
    };
    for (const auto& c : cases) {
        rejected.clear();
        const char* path =
            c.mode == RecordingMode::assistant ? testing::kAnswerPath : testing::kTranslatePath;
        // The service keeps its requests across cases, so the difference is what counts. The
        // answer path holds 1 request when the 401 case starts and 3 when it ends, which gives 2.
        const std::size_t before = h.service.requests(path).size();
        // A script replaces the preset text for one request, so the resend after a 401 needs an
        // entry of its own.
        if (c.script) {
            h.service.script(path, *c.script);
            if (c.script->status == 401) h.service.script(path, *c.script);
        }
        EXPECT_EQ(run_follow_up(c.context, c.mode), c.published) << c.name;
        EXPECT_EQ(h.service.requests(path).size() - before, c.requests) << c.name;
        EXPECT_EQ(rejected.size(), c.rejections) << c.name;
        if (!rejected.empty()) {
            EXPECT_EQ(rejected[0], std::nullopt) << c.name << ": a website session has no token";
        }
    }
}

// The order shows in cases that break several rules at once. The dictation case also lacks a gate,
// authorization and a base address, yet reports "not_regenerable", so the mode is checked first.
// The "not authorized" case lacks the base address too and reports "unauthorized", so
// authorization comes before configuration.
TEST(Regeneration, AdmissionChecksInOrder) {
    RegenerationRequest ok;
    ok.local_scope_id = "website-a1";
    ok.result_id = "tr_1";
    ok.transcript = "hello";
    ok.mode = 2;
    auto with_mode = [&](std::uint8_t mode) {
        RegenerationRequest r = ok;
        r.mode = mode;
        return r;
    };
    const std::optional<std::string> base = "https://s.example";
    struct Case {
        const char* name;
        RegenerationRequest request;
        std::optional<std::string> gate;
        bool authorized;
        std::optional<std::string> base_url;
        std::optional<Coded> error;
    };
    // Modes 1 and 2 pass, 0 and 3 are refused. The gate must hold the request's own account:
    // against "website-a1", both "website-b2" and an absent gate fail with the same code.
    const Case cases[] = {
        {"translation", ok, "website-a1", true, base, std::nullopt},
        {"assistant", with_mode(1), "website-a1", true, base, std::nullopt},
        {"dictation first of all", with_mode(0), std::nullopt, false, std::nullopt,
         Coded("server").with("reason", "not_regenerable")},
        {"mode 3", with_mode(3), "website-a1", true, base,
         Coded("server").with("reason", "not_regenerable")},
        {"the gate of another account", ok, "website-b2", true, base, Coded("unauthorized")},
        {"no gate", ok, std::nullopt, true, base, Coded("unauthorized")},
        {"not authorized", ok, "website-a1", false, std::nullopt, Coded("unauthorized")},
        {"no base URL", ok, "website-a1", true, std::nullopt,
         Coded("network").with("reason", "not_configured")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            text_of(regeneration_admission_error(c.request, c.gate, c.authorized, c.base_url)),
            text_of(c.error))
            << c.name;
    }
}

TEST(Regeneration, TargetLanguageOnlyZhOrEnFromTheRequest) {
    struct Case {
        std::optional<std::string> requested;
        const char* setting;
        const char* target;
    };
    // A requested "zh" or "en" wins over the setting. The other values here fall back to it, even
    // the upper-case "ZH", since the comparison is exact. The setting is returned unresolved, so
    // "auto" can come out and is turned into a language later by follow_up_target_language.
    const Case cases[] = {
        {"zh", "en", "zh"}, {"en", "auto", "en"},
        {"fr", "zh", "zh"}, {std::nullopt, "auto", "auto"},
        {"ZH", "en", "en"}, {"auto", "zh", "zh"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(regeneration_target_language(c.requested, c.setting), c.target)
            << c.requested.value_or("(absent)");
    }
    // The regeneration's transcription has no language, so "auto" always sends "en".
    RegenerationRequest r;
    r.result_id = "tr_1";
    r.transcript = "bonjour";
    EXPECT_EQ(follow_up_target_language("auto", regeneration_transcription(r)), "en");
}

TEST(Regeneration, AGenerationOpensBusyAndStoresItsOutcome) {
    RegenerationRequest request;
    request.local_scope_id = "website-a1";
    request.result_id = "tr_1";
    request.transcript = "hello";
    request.duration_ms = 1200;
    request.completed_at_ms = 1'700'000'000'000;
    request.mode = 2;
    PendingResult record = regeneration_record(request, 4, "zh");
    // The record names no producer and no session; later updates find it by account scope, result
    // id and generation number.
    EXPECT_EQ(record.producer_id, "");
    EXPECT_EQ(record.session_id, 0u);
    EXPECT_EQ(record.result_id, "tr_1");
    EXPECT_TRUE(record.regenerated);
    // Not final means still running, which is why the second begin_regeneration below is refused.
    EXPECT_FALSE(record.final);
    EXPECT_EQ(record.auth_epoch, 4u);
    EXPECT_EQ(record.mode, "translation");
    EXPECT_EQ(record.transcript, "hello");
    EXPECT_EQ(record.delivery, Delivery::not_applicable);
    EXPECT_EQ(record.target_language, "zh");
    EXPECT_EQ(record.duration_ms, 1200u);
    EXPECT_EQ(record.completed_at_ms, 1'700'000'000'000u);
    // The record above was built in mode 2 and stays a translation; the change affects records
    // built from here on. In assistant mode the "zh" passed in is dropped.
    request.mode = 1;
    EXPECT_EQ(regeneration_record(request, 4, "zh").target_language, std::nullopt);
    EXPECT_EQ(regeneration_record(request, 4, "zh").mode, "assistant");

    dictation_state::PendingResults pending;
    auto first = pending.begin_regeneration(record);
    ASSERT_TRUE(first);
    auto again = pending.begin_regeneration(record);
    ASSERT_FALSE(again);
    EXPECT_EQ(text_of(regeneration_refusal(again.error())),
              text_of(Coded("server").with("reason", "busy")));
    EXPECT_EQ(text_of(regeneration_refusal(dictation_state::PendingError::Full)),
              text_of(Coded("history_write_failed").with("reason", "pending_full")));

    // A success stores the output; a later failure keeps it and records the error.
    const auto generation = first.value().generation;
    auto result =
        follow_up_outcome(RecordingMode::translation, regeneration_transcription(request), "zh",
                          NativeHttpResponse{200, R"({"data":{"translation":"ni hao"}})"});
    // The number from begin_regeneration goes along with scope and id, so the outcome is written
    // to the generation it was produced for.
    auto stored = pending.update_generation(
        "website-a1", "tr_1", generation,
        [&](PendingResult& e) { store_regenerated_text(e, result.phase, result.update); });
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->output, "ni hao");
    EXPECT_TRUE(stored->final);
    EXPECT_EQ(stored->output_error, std::nullopt);
    // The stored outcome made the entry final, so the same record may open again.
    auto next = pending.begin_regeneration(record);
    ASSERT_TRUE(next);
    auto failure =
        follow_up_outcome(RecordingMode::translation, regeneration_transcription(request), "zh",
                          NativeHttpResponse{500, ""});
    stored = pending.update_generation(
        "website-a1", "tr_1", next.value().generation,
        [&](PendingResult& e) { store_regenerated_text(e, failure.phase, failure.update); });
    ASSERT_TRUE(stored);
    // The failure does not wipe the earlier text; its error goes into output_error beside it.
    EXPECT_EQ(stored->output, "ni hao");
    EXPECT_EQ(text_of(stored->output_error),
              text_of(Coded("server").with("operation", "translation").with("status", "500")));
    EXPECT_TRUE(stored->final);

    auto busy = pending.begin_regeneration(record);
    ASSERT_TRUE(busy);
    // Closes a generation with an error and without an outcome from the service. If it were left
    // open, further regenerations of this result would be refused as busy.
    stored = pending.update_generation("website-a1", "tr_1", busy.value().generation,
                                       fail_regeneration_busy);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->final);
    EXPECT_EQ(text_of(stored->output_error), text_of(Coded("server").with("reason", "busy")));
}

}  // namespace
}  // namespace quendle::macos
