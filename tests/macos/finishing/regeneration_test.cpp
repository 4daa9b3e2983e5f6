/*
 * Runs a regeneration end to end: page arguments become a request, admission is checked, a
 * generation is opened in the pending results, a job goes to a spawner, and the service's response
 * is stored and sent to the main window. The fixture wires these services to the harness, and the
 * chosen spawner decides whether the job runs at once, waits for the test or does not start.
 * RegenerateRow adds the layer that takes the page's arguments, and the last test enters through
 * the command table.
 */
#include "macos/finishing/regeneration.h"

#include <gtest/gtest.h>

#include "config/native_session.h"
#include "desktop_auth/profile.h"
#include "dictation_state/results_fixture.h"
#include "macos/finishing/regeneration_command.h"
#include "support/desktop_client_harness.h"

namespace quendle::macos {
namespace {

using dictation_state::CapturedOwner;
using dictation_state::Coded;
using dictation_state::PendingResult;

std::string text_of(const std::optional<Coded>& c) {
    return c ? dump_json(c->to_json()) : "none";
}

// Keeps the jobs instead of running them, so a generation stays open.
class HeldSpawner final : public Spawner {
  public:
    // Reports success although nothing has run, so the caller believes its thread started. A test
    // finishes the work by calling the stored job itself.
    Result<void, std::string> spawn(std::string name, std::function<void()> job) override {
        names.push_back(std::move(name));
        jobs.push_back(std::move(job));
        return {};
    }
    std::vector<std::string> names;
    std::vector<std::function<void()>> jobs;
};

// Drops the job unrun and reports failure, as when the system has no thread to give.
class RefusingSpawner final : public Spawner {
  public:
    Result<void, std::string> spawn(std::string, std::function<void()>) override {
        return make_err(std::string("Resource temporarily unavailable"));
    }
};

class Regenerate : public ::testing::Test, public dictation_state::testing::ResultsFixture {
  public:
    Regenerate() {
        session = h.store_session();
        server_id = testing::kServerId;
        open_gate(session.local_scope_id);
        config::NATIVE_SESSION_AUTHORIZED().store(true);
        // The services hold plain pointers to fixture members. A test that puts in its own spawner
        // must keep it alive for as long as a regeneration may use it.
        services.results = &ctx;
        services.spawner = &inline_spawner;
        services.api_base_url = [] {
            return std::optional<std::string>(desktop_auth::built_in_service_origin());
        };
        services.target_setting = [this] { return target_setting; };
        // The functions capture the fixture and read credential_error when they are called, so a
        // test can set the error after construction and still see it take effect.
        services.credentials = [this](const CapturedOwner&) {
            CredentialAccess access;
            access.get = [this]() -> Result<NativeCredentials, Coded> {
                if (credential_error) return make_err(*credential_error);
                return NativeCredentials{std::nullopt, session.session_id};
            };
            access.reject = [this](const std::optional<std::string>&) { ++rejections; };
            return access;
        };
        request.local_scope_id = session.local_scope_id;
        request.result_id = "tr_1";
        request.transcript = "bonjour tout le monde";
        request.duration_ms = 1500;
        request.completed_at_ms = 1'700'000'000'000;
        request.mode = 2;
    }
    ~Regenerate() override { config::NATIVE_SESSION_AUTHORIZED().store(was_authorized); }

    // The stored generations of the result, newest last.
    std::vector<PendingResult> stored() {
        std::vector<PendingResult> out;
        for (const auto& r : pending.lock()->pending_for(session.local_scope_id))
            if (r.result_id == "tr_1") out.push_back(r);
        return out;
    }
    // Turns an event into one line, such as "native-dictation-result final=0 output=null". A
    // payload without these fields reads the same as one that is not final and has no output.
    std::vector<std::string> main_events() {
        std::vector<std::string> out;
        for (const auto& [name, payload] : new_events("main")) {
            out.push_back(name + " final=" + (payload.value("final", false) ? "1" : "0") +
                          " output=" + payload.value("output", Json()).dump());
        }
        return out;
    }

    // Initialised before the constructor body sets the flag to true, so it holds the value from
    // before the test. The flag is shared by the whole process, and the destructor puts this value
    // back so that later tests are not affected.
    bool was_authorized = config::NATIVE_SESSION_AUTHORIZED().load();
    testing::DesktopClientHarness h;
    desktop_auth::StoredDesktopSessionV2 session;
    InlineSpawner inline_spawner;
    RegenerationServices services;
    RegenerationRequest request;
    std::string target_setting = "auto";
    std::optional<Coded> credential_error;
    int rejections = 0;
};

// The inline spawner has finished the job when the call returns, so the request and the stored
// result can be read at once.
TEST_F(Regenerate, ANewTranslationIsStoredInItsGeneration) {
    h.service.transcription().set_translation("hello everyone");
    auto generation = regenerate_follow_up(*app, request, services);
    ASSERT_TRUE(generation) << text_of(generation.error());
    auto seen = h.service.requests(testing::kTranslatePath);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(
        seen[0].body,
        R"({"target_language":"en","text":"bonjour tout le monde","transcription_id":"tr_1"})")
        << "\"auto\" gives \"en\": a regeneration knows no detected language";
    auto results = stored();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].generation, generation.value());
    EXPECT_TRUE(results[0].final);
    EXPECT_TRUE(results[0].regenerated);
    EXPECT_EQ(results[0].output, "hello everyone");
    EXPECT_EQ(results[0].output_error, std::nullopt);
    // The record keeps the setting as it was, "auto", while the request above was sent with the
    // resolved "en".
    EXPECT_EQ(results[0].target_language, "auto");
    EXPECT_EQ(main_events(), (std::vector<std::string>{
                                 "native-dictation-result final=0 output=null",
                                 R"(native-dictation-result final=1 output="hello everyone")"}))
        << "the opened generation, then its outcome; no thinking step";
}

TEST_F(Regenerate, AFailedFollowUpKeepsTheOutputAndRecordsTheError) {
    h.service.transcription().set_translation("hello everyone");
    ASSERT_TRUE(regenerate_follow_up(*app, request, services));
    // Scripted after the first call, so the first generation succeeds and leaves a text for the
    // second one to keep.
    h.service.script(testing::kTranslatePath, testing::StandInResponse::raw(503));
    auto again = regenerate_follow_up(*app, request, services);
    ASSERT_TRUE(again);
    auto results = stored();
    // The second generation takes the place of the first instead of standing beside it, so there
    // is still one entry, now under the new number.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].generation, again.value());
    EXPECT_EQ(results[0].output, "hello everyone");
    EXPECT_EQ(text_of(results[0].output_error),
              text_of(Coded("server").with("operation", "translation").with("status", "503")));
    EXPECT_TRUE(results[0].final);
}

TEST_F(Regenerate, RefusalsStoreNothing) {
    struct Case {
        const char* name;
        std::function<void(Regenerate&)> prepare;
        Coded error;
    };
    // Each case breaks one condition of a request that would otherwise pass. The credentials are
    // among them: their error comes back from the call itself and leaves no entry, so they are
    // fetched before a generation is opened.
    const Case cases[] = {
        {"dictation mode", [](Regenerate& t) { t.request.mode = 0; },
         Coded("server").with("reason", "not_regenerable")},
        {"the gate belongs to another account", [](Regenerate& t) { t.open_gate("website-other"); },
         Coded("unauthorized")},
        {"the native session is not authorized",
         [](Regenerate&) { config::NATIVE_SESSION_AUTHORIZED().store(false); },
         Coded("unauthorized")},
        {"no service address",
         [](Regenerate& t) {
             t.services.api_base_url = [] { return std::optional<std::string>(); };
         },
         Coded("network").with("reason", "not_configured")},
        {"the credentials' own error",
         [](Regenerate& t) { t.credential_error = Coded("account_changed"); },
         Coded("account_changed")},
    };
    for (const auto& c : cases) {
        Regenerate& self = *this;
        const RegenerationServices saved_services = services;
        const RegenerationRequest saved_request = request;
        c.prepare(self);
        auto refused = regenerate_follow_up(*app, request, services);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(text_of(refused.error()), text_of(c.error)) << c.name;
        EXPECT_TRUE(stored().empty()) << c.name;
        // Undoes whatever a prepare function may have touched: services, request, credential
        // error, gate and authorization flag. A new case that changes something else needs its own
        // reset here, or the cases after it fail for the wrong reason.
        services = saved_services;
        request = saved_request;
        credential_error.reset();
        open_gate(session.local_scope_id);
        config::NATIVE_SESSION_AUTHORIZED().store(true);
    }
    EXPECT_TRUE(h.service.requests(testing::kTranslatePath).empty());
}

TEST_F(Regenerate, ARunningGenerationRefusesTheNextAsBusy) {
    HeldSpawner held;
    services.spawner = &held;
    ASSERT_TRUE(regenerate_follow_up(*app, request, services));
    auto busy = regenerate_follow_up(*app, request, services);
    ASSERT_FALSE(busy);
    EXPECT_EQ(text_of(busy.error()), text_of(Coded("server").with("reason", "busy")));
    EXPECT_EQ(held.names, std::vector<std::string>{"quendle-native-regenerate"})
        << "no second thread";
    // Running the job by hand ends the generation. Being final is what frees the result, whatever
    // the service answered.
    held.jobs[0]();
    EXPECT_TRUE(stored()[0].final);
    EXPECT_TRUE(regenerate_follow_up(*app, request, services)) << "free once it ended";
}

TEST_F(Regenerate, AThreadThatCannotStartEndsItsGenerationBusy) {
    RefusingSpawner refusing;
    services.spawner = &refusing;
    // The generation is already open when the spawner refuses, so the call has to close it again.
    // Otherwise the result would stay busy with no job left to end it. The spawner's own message
    // does not reach the caller, who gets "busy".
    auto refused = regenerate_follow_up(*app, request, services);
    ASSERT_FALSE(refused);
    EXPECT_EQ(text_of(refused.error()), text_of(Coded("server").with("reason", "busy")));
    auto results = stored();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].final);
    EXPECT_EQ(text_of(results[0].output_error), text_of(Coded("server").with("reason", "busy")));
    EXPECT_TRUE(h.service.requests(testing::kTranslatePath).empty());
    services.spawner = &inline_spawner;
    EXPECT_TRUE(regenerate_follow_up(*app, request, services)) << "the result is free again";
}

// The page's row: what it refuses before a generation is opened, and what it
// hands on.
class RegenerateRow : public Regenerate {
  public:
    RegenerateRow() {
        args.local_scope_id = session.local_scope_id;
        args.result_id = "tr_1";
        args.mode = "translation";
        args.transcript = "bonjour tout le monde";
    }
    Result<std::uint64_t, Coded> regenerate(const std::string& window = "main") {
        return regenerate_dictation_result(*app, window, args, services, clock);
    }

    RegenerationArgs args;
    // Stands still at a known time, so the default completion time can be compared exactly.
    VirtualClock clock{1'750'000'000'000ULL, VirtualClock::Mode::manual};
};

TEST_F(RegenerateRow, RefusalsOfThePage) {
    const Coded not_regenerable = Coded("server").with("reason", "not_regenerable");
    struct Case {
        const char* name;
        std::function<void(RegenerationArgs&)> change;
        std::string window;
        std::optional<Coded> error;  // none: a generation is opened
    };
    // The overlay case leaves the arguments valid, so the window alone causes its refusal. Blank
    // means more than ASCII spaces: a tab and the ideographic space U+3000 count too.
    const Case cases[] = {
        {"the overlay", [](RegenerationArgs&) {}, "overlay", Coded("unauthorized")},
        {"mode dictation", [](RegenerationArgs& a) { a.mode = "dictation"; }, "main",
         not_regenerable},
        {"blank result id", [](RegenerationArgs& a) { a.result_id = " \t"; }, "main",
         not_regenerable},
        {"transcript of ideographic spaces",
         [](RegenerationArgs& a) { a.transcript = "\u3000\u3000"; }, "main", not_regenerable},
        {"10,001 characters",
         [](RegenerationArgs& a) {
             // The limit counts characters, not bytes. This letter takes two bytes in UTF-8, so
             // the 10,000 that pass below are 20,000 bytes long, while 10,001 are refused. A count
             // in bytes would refuse both.
             a.transcript.clear();
             for (int i = 0; i < 10'001; ++i) a.transcript += "\u00e9";
         },
         "main", not_regenerable},
        {"10,000 characters",
         [](RegenerationArgs& a) {
             a.transcript.clear();
             for (int i = 0; i < 10'000; ++i) a.transcript += "\u00e9";
         },
         "main", std::nullopt},
    };
    for (const auto& c : cases) {
        HeldSpawner held;
        services.spawner = &held;
        // Starts from an empty store. The held jobs are not run, so a generation opened by an
        // earlier case would still be open and turn this one busy.
        pending.with([](dictation_state::PendingResults& p) { p = {}; });
        const RegenerationArgs saved = args;
        // Changes the member that regenerate() reads; it is restored right after the call, before
        // an assertion can leave the loop.
        c.change(args);
        auto outcome = regenerate(c.window);
        args = saved;
        if (c.error) {
            ASSERT_FALSE(outcome) << c.name;
            EXPECT_EQ(text_of(outcome.error()), text_of(c.error)) << c.name;
            EXPECT_TRUE(held.names.empty()) << c.name;
        } else {
            // The error is read just when the expectation fails, since the message after the macro
            // is not evaluated on success.
            EXPECT_TRUE(outcome) << c.name << ": " << text_of(outcome.error());
            EXPECT_EQ(held.names, std::vector<std::string>{"quendle-native-regenerate"}) << c.name;
        }
    }
}

TEST_F(RegenerateRow, TheRequestTakesThePagesValuesAndDefaults) {
    args.mode = "assistant";
    args.target_language = "zh";
    // This local hides the fixture's own request. It is built from the page's arguments and the
    // clock alone, and no generation is opened.
    auto request = regeneration_request(args, clock);
    ASSERT_TRUE(request);
    EXPECT_EQ(request.value().mode, 1);
    EXPECT_EQ(request.value().target_language, "zh");
    EXPECT_EQ(request.value().duration_ms, 0u);
    EXPECT_EQ(request.value().completed_at_ms, 1'750'000'000'000ULL) << "now when left out";
    args.duration_ms = 2'500;
    args.completed_at_ms = 1'600'000'000'000ULL;
    request = regeneration_request(args, clock);
    ASSERT_TRUE(request);
    EXPECT_EQ(request.value().duration_ms, 2'500u);
    EXPECT_EQ(request.value().completed_at_ms, 1'600'000'000'000ULL);
}

TEST_F(RegenerateRow, ASecondRegenerationWhileTheFirstRunsIsBusy) {
    HeldSpawner held;
    services.spawner = &held;
    auto first = regenerate();
    ASSERT_TRUE(first);
    auto busy = regenerate();
    ASSERT_FALSE(busy);
    EXPECT_EQ(text_of(busy.error()), text_of(Coded("server").with("reason", "busy")));
    held.jobs[0]();
    EXPECT_TRUE(regenerate()) << "free once the first is final";
}

// Through the table as the pages call it: the arguments are decoded before
// the caller is looked at.
TEST(RegenerateDictationResultRow, DecodingComesFirstThenTheWindow) {
    commands::CommandTable table;
    register_regeneration_command(table);
    shell::Hooks hooks;
    // Refers to the table, which is declared before the app and so outlives it.
    hooks.dispatch = [&table](shell::App& a, shell::CommandCall& call) {
        return table.dispatch(a, call);
    };
    shell::headless::HeadlessApp app(hooks);
    ASSERT_TRUE(app.start(config::main_window_config()).ok());
    ASSERT_TRUE(app.create_window(app::overlay_window_config()).ok());
    const Json args = {{"localScopeId", "website-x"},
                       {"resultId", "tr_1"},
                       {"mode", "assistant"},
                       {"transcript", "why"}};

    Json negative = args;
    // A negative duration fails while the arguments are decoded, and the message names the field.
    negative["durationMs"] = -1;
    const auto rejected = app.call("main", "regenerate_dictation_result", negative);
    EXPECT_FALSE(rejected.ok);
    EXPECT_NE(rejected.value.dump().find("durationMs"), std::string::npos) << rejected.value.dump();

    // Breaks both rules at once: a window that may not call, and no arguments. The error names the
    // missing field instead of "unauthorized", which shows that decoding comes first.
    const auto missing = app.call("overlay", "regenerate_dictation_result", Json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.value.dump().find("localScopeId"), std::string::npos) << missing.value.dump();

    // With valid arguments decoding passes, and the same window is now refused with the bare code
    // and no parameters.
    const auto overlay = app.call("overlay", "regenerate_dictation_result", args);
    EXPECT_FALSE(overlay.ok);
    EXPECT_EQ(overlay.value, Json({{"code", "unauthorized"}})) << overlay.value.dump();
}

}  // namespace
}  // namespace quendle::macos
