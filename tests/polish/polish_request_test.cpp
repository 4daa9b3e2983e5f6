#include <gtest/gtest.h>

#include "desktop_auth/profile.h"
#include "polish/request.h"
#include "polish/select.h"
#include "support/desktop_client_harness.h"

namespace quendle::polish {
namespace {

using testing::StandInResponse;

// Only feeds failure messages: a success prints as a fixed word, so an unexpected answer shows up
// without its text.
const char* name_of(const Result<std::string, PolishError>& r) {
    return r ? "text" : r.error().safe_code().data();
}

TEST(PolishAnswer, ParsedAndBounded) {
    // 100,000 characters outside the Basic Multilingual Plane: 200,000 UTF-16 units.
    std::string astral;
    // Each pass adds four UTF-8 bytes, so the string is 400,000 bytes long. A limit counted in
    // bytes would refuse it, and one counted in code points would accept the case one unit over.
    for (int i = 0; i < 100'000; ++i) astral += "\xF0\x9F\x98\x80";
    auto body = [](const std::string& text) { return dump_json(Json{{"data", {{"text", text}}}}); };
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> text;
    };
    // The limit applies to the trimmed text: two blanks on each side make 200,004 units, which
    // still pass. Trimming covers the ideographic space U+3000 as well as ASCII blanks, and a text
    // that is empty afterwards counts as a failure.
    const Case cases[] = {
        {"trimmed", body(" \u3000Polished.\n"), std::string("Polished.")},
        {"blank", body("  "), std::nullopt},
        {"a number", R"({"data":{"text":5}})", std::nullopt},
        {"no data", R"({"text":"x"})", std::nullopt},
        {"not JSON", "Polished.", std::nullopt},
        {"200,000 units", body(astral), astral},
        {"200,001 units", body(astral + "a"), std::nullopt},
        {"200,000 units after trimming", body("  " + astral + "  "), astral},
    };
    for (const auto& c : cases) {
        auto parsed = parse_response(c.body);
        EXPECT_EQ(parsed.ok(), c.text.has_value()) << c.name;
        // A plain truth check keeps a mismatch from printing both strings, which can be 400,000
        // bytes each.
        if (parsed && c.text) {
            EXPECT_TRUE(parsed.value() == *c.text) << c.name;
        }
        if (!parsed) {
            EXPECT_EQ(parsed.error(), PolishError::unknown) << c.name;
        }
    }
}

// The members are public because the lambdas in RequestErrors reach them through a PolishWire
// reference, which protected access would not allow from a derived test class.
class PolishWire : public ::testing::Test {
  public:
    PolishWire() {
        session = h.store_session();
        // The scope and session ids come from the session stored just before, so an unaltered
        // context matches the signed-in account.
        context = {testing::kServerId, session.local_scope_id, session.session_id, std::nullopt,
                   desktop_auth::built_in_service_origin()};
    }
    // The arguments are fixed, and the expected body in OnePostWithTheKeysInOrder repeats them;
    // change both together.
    Result<std::string, PolishError> polish() {
        return request(context, "so um hello", "tr_1", PolishStyle::concise);
    }

    testing::DesktopClientHarness h;
    desktop_auth::StoredDesktopSessionV2 session;
    RequestContext context;
};

TEST_F(PolishWire, OnePostWithTheKeysInOrder) {
    h.service.transcription().set_polished_text("  Hello.  ");
    // Each tail gives a different base URL for the same endpoint. All three requests must land on
    // one path, so a doubled or missing slash would lower the count checked below.
    for (const char* tail : {"", "/", "//"}) {
        context.base_url = desktop_auth::built_in_service_origin() + tail;
        auto polished = polish();
        ASSERT_TRUE(polished) << tail << ": " << name_of(polished);
        EXPECT_EQ(polished.value(), "Hello.");
    }
    auto seen = h.service.requests(testing::kPolishPath);
    ASSERT_EQ(seen.size(), 3u) << "one \"/\" before v1/text/polish whatever the base ends with";
    EXPECT_EQ(seen[0].method, "POST");
    // Compared as a string and not as parsed JSON, so the key order and the absence of blanks are
    // part of the check.
    EXPECT_EQ(seen[0].body,
              R"({"style":"concise","text":"so um hello","transcription_id":"tr_1"})");
    EXPECT_EQ(seen[0].header("accept"), "application/json");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].bearer(), session.access_token);
}

// One scripted answer is used per case. The service keeps its record across the cases, which lets
// the totals after the loop show that no failure led to a retry or a token refresh.
TEST_F(PolishWire, AnswersAndFailures) {
    struct Case {
        const char* name;
        StandInResponse response;
        PolishError error;
    };
    // A redirect counts as a server failure like a 500, while a 200 whose content can't be used is
    // unknown. The oversized body is one byte longer than 1,048,576.
    const Case cases[] = {
        {"401", StandInResponse::error(401, "invalid_token"), PolishError::unauthorized},
        {"500", StandInResponse::raw(500), PolishError::server},
        {"302", StandInResponse::raw(302), PolishError::server},
        {"a blank text", StandInResponse::data(Json{{"text", " "}}), PolishError::unknown},
        {"an answer too large to read", StandInResponse::raw(200, std::string(1'048'577, 'x')),
         PolishError::unknown},
    };
    for (const auto& c : cases) {
        h.service.script(testing::kPolishPath, c.response);
        auto polished = polish();
        ASSERT_FALSE(polished) << c.name;
        EXPECT_EQ(polished.error(), c.error) << c.name << ": " << name_of(polished);
    }
    EXPECT_EQ(h.service.requests(testing::kPolishPath).size(), std::size(cases))
        << "nothing resent";
    EXPECT_TRUE(h.service.requests(testing::kTokenPath).empty()) << "a 401 forces no refresh";
}

// These failures arise before anything is sent, which the empty request record at the end
// confirms.
TEST_F(PolishWire, RequestErrors) {
    struct Case {
        const char* name;
        std::function<void(PolishWire&)> prepare;
        PolishError error;
    };
    const Case cases[] = {
        {"another account signed in",
         [](PolishWire& t) { t.context.local_scope_id = "website-other"; },
         PolishError::account_changed},
        {"no token for a legacy profile", [](PolishWire& t) { t.context.server_id = "legacy"; },
         PolishError::unauthorized},
        {"outside the service origin",
         [](PolishWire& t) { t.context.base_url = "https://elsewhere.example"; },
         PolishError::network},
    };
    for (const auto& c : cases) {
        PolishWire& self = *this;
        // The cases share one fixture object, so the context is copied before each alteration and
        // put back; otherwise the scope changed by the first case would decide the later ones too.
        const RequestContext saved = context;
        c.prepare(self);
        auto polished = polish();
        context = saved;
        ASSERT_FALSE(polished) << c.name;
        EXPECT_EQ(polished.error(), c.error) << c.name << ": " << name_of(polished);
    }
    EXPECT_TRUE(h.service.requests(testing::kPolishPath).empty());
}

TEST_F(PolishWire, TheTimeLimitEndsAnUnansweredRequest) {
    // The service withholds its answer until the release below, so only the 100 ms limit can end
    // the call.
    auto hold = h.service.hold(testing::kPolishPath);
    auto polished = request_with_timeout(context, "hello", "tr_1", PolishStyle::standard,
                                         std::chrono::milliseconds(100));
    // Released before the assertion, since a failing ASSERT returns from the test at once.
    hold->release();
    ASSERT_FALSE(polished);
    EXPECT_EQ(polished.error(), PolishError::network);
}

// The gate is asked before the request and again after it. With answers true then false, a request
// that returned "Hello." still ends in account_changed, and with a first answer of false the
// request never runs. Network, server and unknown errors deliver the original text with the
// error's code, while account_changed and unauthorized deliver nothing.
TEST(PolishSelect, WhatADictationDelivers) {
    using Outcome = Result<std::string, PolishError>;
    struct Case {
        const char* name;
        std::vector<bool> gates;         // the answers of the gate, in order
        std::optional<Outcome> outcome;  // none: the request must not run
        std::optional<SelectedText> selected;
        // Read only when no selection is expected; the successful and fallback cases leave the
        // default.
        PolishError abort = PolishError::unknown;
        int rejections = 0;
    };
    const Case cases[] = {
        {"polished",
         {true, true},
         Outcome("Hello."),
         SelectedText{"Hello.", "Hello.", std::nullopt, PolishStatus::succeeded,
                      PolishStyle::formal}},
        {"network falls back",
         {true, true},
         Outcome(make_err(PolishError(PolishError::network))),
         SelectedText{"so hello", std::nullopt, "network", PolishStatus::fallback,
                      PolishStyle::formal}},
        {"server falls back",
         {true, true},
         Outcome(make_err(PolishError(PolishError::server))),
         SelectedText{"so hello", std::nullopt, "server", PolishStatus::fallback,
                      PolishStyle::formal}},
        {"unknown falls back",
         {true, true},
         Outcome(make_err(PolishError(PolishError::unknown))),
         SelectedText{"so hello", std::nullopt, "unknown", PolishStatus::fallback,
                      PolishStyle::formal}},
        {"closed gate sends nothing",
         {false},
         std::nullopt,
         std::nullopt,
         PolishError::account_changed},
        {"canceled while the request ran",
         {true, false},
         Outcome("Hello."),
         std::nullopt,
         PolishError::account_changed},
        {"account changed during the request",
         {true, true},
         Outcome(make_err(PolishError(PolishError::account_changed))),
         std::nullopt,
         PolishError::account_changed},
        {"unauthorized rejects the credentials once",
         {true},
         Outcome(make_err(PolishError(PolishError::unauthorized))),
         std::nullopt,
         PolishError::unauthorized,
         1},
    };
    for (const auto& c : cases) {
        // Indexes the scripted gate answers and moves on with each one used. Past the end of the
        // list the gate reads as closed.
        std::size_t gate_calls = 0;
        int requests = 0;
        int rejections = 0;
        auto selected = select(
            "so hello", PolishStyle::formal,
            [&](std::string_view text, PolishStyle style) {
                ++requests;
                EXPECT_EQ(text, "so hello") << c.name;
                EXPECT_EQ(style, PolishStyle::formal) << c.name;
                return *c.outcome;
            },
            [&] { return gate_calls < c.gates.size() && c.gates[gate_calls++]; },
            [&] { ++rejections; });
        EXPECT_EQ(requests, c.outcome ? 1 : 0) << c.name;
        // Every scripted answer must have been used, so a case with two answers fails if the
        // second look at the gate is dropped.
        EXPECT_EQ(gate_calls, c.gates.size()) << c.name;
        EXPECT_EQ(rejections, c.rejections) << c.name;
        ASSERT_EQ(selected.ok(), c.selected.has_value()) << c.name;
        if (selected) {
            EXPECT_EQ(selected.value(), *c.selected) << c.name;
        } else {
            EXPECT_EQ(selected.error(), c.abort) << c.name;
        }
    }
}

// The flag says whether the original was retained. Without it the original comes back and the
// callback is not run; with it the callback's result is passed on, error included. Two of the
// three calls set it, hence the final count of two.
TEST(PolishSelect, OnlyARetainedTranscriptIsPolished) {
    int runs = 0;
    auto run = [&](const std::string& text) -> Result<SelectedText, std::string> {
        ++runs;
        if (text == "fails") return make_err(std::string("unauthorized"));
        return SelectedText::polished("Polished.", PolishStyle::standard);
    };
    EXPECT_EQ(after_original_retained("so hello", false, run).value(),
              SelectedText::original("so hello"));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(after_original_retained("so hello", true, run).value().text, "Polished.");
    EXPECT_EQ(after_original_retained("fails", true, run).error(), "unauthorized");
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace quendle::polish
