/*
 * Runs events, context changes and on/off switches through a service opened by the harness and
 * checks what its queue, keys and saved preference hold afterwards. A test opens the harness,
 * usually signs in, calls the service, then reads the state back through pending(), queued() or
 * with_state(). Sign-in has to come before events other than app_opened, because those are refused
 * for a signed-out identity. Captures return a plain yes or no, while context and preference
 * changes also carry an error text, which the tests pin word for word.
 */
#include <gtest/gtest.h>

#include "service_fixture.h"

namespace quendle::analytics::service {
namespace {

using testing::ServiceHarness;
using testing::step_viewed;

constexpr char kOperation[] = "0b5e8f52-3c3f-4d7e-9f0a-4b7b8a2d1c6e";
constexpr char kAttempt[] = "7d444840-9dc0-41d1-b245-5ffdf7b2a3c1";
constexpr char kSession[] = "c56a4180-65aa-42ec-a945-5fd21dec0538";

// The operation id is the one part that varies, because it becomes the last section of the
// deduplication key.
Json auth_completed(const std::string& operation_id) {
    return Json{{"event", "auth_completed"},
                {"properties", {{"method", "website"}, {"operation_id", operation_id}}}};
}

TEST(AnalyticsCapture, Refusals) {
    struct Case {
        const char* name;
        std::function<void(ServiceHarness&)> setup;
        Json input;
        // When set, the capture passes the owner read before setup; otherwise it passes no token
        // and the owner check plays no part.
        bool stale_owner = false;
    };
    const Case cases[] = {
        {"a contract violation", [](ServiceHarness& h) { h.sign_in(); },
         Json{{"event", "onboarding_step_viewed"}, {"properties", {{"step", "nowhere"}}}}},
        {"analytics off",
         [](ServiceHarness& h) {
             h.sign_in();
             // ASSERT_TRUE returns from the enclosing function on failure, so it needs a function
             // returning void; here it leaves the lambda, not the test.
             ASSERT_TRUE(h.service->set_enabled(false));
         },
         step_viewed()},
        {"signed out, any event but app_opened", [](ServiceHarness&) {}, step_viewed()},
        {"an owner token read before the identity changed", [](ServiceHarness& h) { h.sign_in(); },
         step_viewed(), true},
    };
    for (const auto& c : cases) {
        ServiceHarness h;
        h.open();
        // Has to be read before setup: the sign-in there changes the identity, which is what makes
        // this token stale.
        const std::string before = h.service->owner();
        c.setup(h);
        // Counted after setup, so whatever signing in or switching off does to the queue is not
        // mistaken for an effect of the refused capture.
        const std::size_t queued = h.pending();
        const auto owner = c.stale_owner ? std::optional<std::string>(before) : std::nullopt;
        EXPECT_FALSE(h.service->capture(c.input, owner)) << c.name;
        EXPECT_EQ(h.pending(), queued) << c.name;
        // The same input passes without the token, which proves that the token alone caused the
        // refusal.
        if (c.stale_owner) {
            EXPECT_TRUE(h.service->capture(c.input, std::nullopt)) << c.name << ": no token";
        }
    }
    // Signing in first rules out the identity as the reason: without a config even app_opened is
    // refused and nothing is queued.
    ServiceHarness bare;
    bare.open(std::nullopt);
    bare.sign_in();
    EXPECT_FALSE(bare.capture_app_opened()) << "no analytics settings";
    EXPECT_FALSE(bare.service->capture(step_viewed(), std::nullopt));
    EXPECT_EQ(bare.pending(), 0u);
}

// Compares the whole dumped text, so an added, missing or reordered property fails the test. The
// boot and installation ids are spliced in from the service instead of being written out.
TEST(AnalyticsCapture, CommonPropertiesGolden) {
    ServiceHarness h;
    h.open();
    ASSERT_TRUE(h.capture_app_opened());
    const queue::Envelope e = h.queued().at(0);
    EXPECT_EQ(e.event, "app_opened");
    EXPECT_EQ(e.distinct_id,
              h.service->with_state([](State& s) { return s.identity.distinct_id; }));
    EXPECT_EQ(dump_json(e.properties),
              R"({"$geoip_disable":true,"app_locale":"en","app_version":"0.1.13","boot_id":")" +
                  h.service->boot_id() + R"(","environment":"development","installation_id":")" +
                  h.service->installation_id() +
                  R"(","is_authenticated":false,"platform":"macos","schema_version":1,)"
                  R"("server_region":"tamselflow","surface":"desktop"})");
    // The harness clock starts at 1,700,000,000,000 ms, which is this second in UTC.
    EXPECT_EQ(e.timestamp, "2023-11-14T22:13:20Z");
}

TEST(AnalyticsCapture, DeduplicationKeys) {
    ServiceHarness h;
    h.open();
    h.sign_in();
    const std::string id = "tamselflow:acct-1";
    EXPECT_TRUE(h.service->capture(auth_completed(kOperation), std::nullopt));
    EXPECT_FALSE(h.service->capture(auth_completed(kOperation), std::nullopt)) << "same key";
    std::string upper = kOperation;
    // std::toupper is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(h.service->capture(auth_completed(upper), std::nullopt))
        << "ids are keyed as written";
    EXPECT_TRUE(h.service->capture(step_viewed(), std::nullopt));
    EXPECT_TRUE(h.service->capture(step_viewed(), std::nullopt)) << "no id: a fresh one each";
    // Carries two ids; the key asserted below is built from insertion_attempt_id, not from
    // voice_session_id.
    const Json insertion{{"event", "text_insertion_finished"},
                         {"properties",
                          {{"voice_session_id", kSession},
                           {"insertion_attempt_id", kAttempt},
                           {"mode", "dictation"},
                           {"context", "daily_use"},
                           {"execution_path", "native"},
                           {"delivery", "inserted"},
                           {"duration_ms", 12}}}};
    EXPECT_TRUE(h.service->capture(insertion, std::nullopt));
    // Index 0 is already taken before the first capture here. The refused duplicate adds nothing,
    // so the two auth events sit at 1 and 2, the two step views at 3 and 4, and the insertion is
    // last.
    const auto queued = h.queued();
    EXPECT_EQ(queued[1].key, id + ":auth_completed:" + kOperation);
    EXPECT_EQ(queued[2].key, id + ":auth_completed:" + upper);
    EXPECT_NE(queued[3].key, queued[4].key);
    EXPECT_EQ(queued.back().key, id + ":text_insertion_finished:" + kAttempt);
}

// The latest attribution fills the utm_ properties and the first fills initial_utm_. Since first
// has no medium, initial_utm_medium is left out instead of being sent empty.
TEST(AnalyticsCapture, AttributionAndContextReachTheProperties) {
    ServiceHarness h;
    h.open();
    h.sign_in();
    ASSERT_TRUE(
        h.service->profile(h.service->owner(), "a@example.com",
                           Json{{"first", {{"utm_source", "news"}}},
                                {"latest", {{"utm_source", "ads"}, {"utm_medium", "cpc"}}}}));
    ASSERT_TRUE(h.service->capture(step_viewed("role"), std::nullopt));
    EXPECT_TRUE(h.service->set_context(Json{{"app_locale", "zh-CN"}}));
    ASSERT_TRUE(h.service->capture(step_viewed("industry"), std::nullopt));
    // The two step views are the last two entries, so size() - 2 is the one captured before the
    // locale changed. Its properties were fixed at capture and still say en.
    const auto queued = h.queued();
    const SortedJson& earlier = queued[queued.size() - 2].properties;
    EXPECT_EQ(earlier["utm_source"], "ads");
    EXPECT_EQ(earlier["utm_medium"], "cpc");
    EXPECT_EQ(earlier["initial_utm_source"], "news");
    EXPECT_FALSE(earlier.contains("initial_utm_medium"));
    EXPECT_EQ(earlier["app_locale"], "en");
    EXPECT_EQ(queued.back().properties["app_locale"], "zh-CN") << "only later events";
}

TEST(AnalyticsCapture, ContextRefusals) {
    ServiceHarness h;
    h.open();
    // A context is accepted with app_locale as its sole member and a supported string as value;
    // each case breaks one part of that.
    const std::pair<const char*, Json> cases[] = {
        {"another locale", Json{{"app_locale", "fr"}}},
        {"an empty object", Json::object()},
        {"a second member", Json{{"app_locale", "en"}, {"theme", "dark"}}},
        {"not an object", Json("en")},
        {"a locale that is no string", Json{{"app_locale", 1}}},
    };
    for (const auto& [name, context] : cases) {
        const auto result = h.service->set_context(context);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), "invalid context") << name;
    }
    // Five refusals in a row leave the context at its starting value.
    EXPECT_EQ(h.service->with_state([](State& s) { return s.context; }),
              SortedJson({{"app_locale", "en"}}));
}

TEST(AnalyticsPreference, SwitchingOffForgetsQueueAndKeys) {
    ServiceHarness h;
    h.open();
    h.sign_in();
    ASSERT_TRUE(h.service->capture(auth_completed(kOperation), std::nullopt));
    ASSERT_TRUE(h.service->set_enabled(false));
    EXPECT_EQ(h.pending(), 0u);
    EXPECT_TRUE(std::filesystem::exists(h.root / "analytics/disabled"));
    ASSERT_TRUE(h.service->set_enabled(true));
    EXPECT_TRUE(h.service->capture(auth_completed(kOperation), std::nullopt)) << "key forgotten";
    // Each successful switch raises the generation by one, so off and on again make 2.
    EXPECT_EQ(h.service->with_state([](State& s) { return s.generation; }), 2u);
}

TEST(AnalyticsPreference, AFailedWriteEndsOff) {
    // Atomic because the storage writer may call the seam from its own thread. The flag, the
    // vector and the mutex are declared before the harness so that they outlive it: its destructor
    // still waits for the last write.
    std::atomic<bool> failing{false};
    std::vector<bool> written_enabled;
    std::mutex mu;
    storage::Storage::Seams storage;
    storage.write = [&](const std::string&,
                        const storage::Disk& disk) -> Result<void, std::string> {
        std::lock_guard lock(mu);
        // Recorded before the failure is decided, so refused snapshots are listed too.
        written_enabled.push_back(disk.enabled);
        if (failing) return make_err(std::string("analytics storage write failed"));
        return {};
    };
    ServiceHarness h;
    h.open(testing::test_config(), storage);
    ASSERT_TRUE(h.service->set_enabled(false));
    failing = true;
    const auto result = h.service->set_enabled(true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "analytics storage write failed");
    EXPECT_FALSE(h.service->enabled());
    // Switching off gives 1; the failed switch on adds two, one for the attempt and one for
    // falling back to off.
    EXPECT_EQ(h.service->with_state([](State& s) { return s.generation; }), 3u);
    h.settle();
    // Declared after the harness, so the lock is released before the harness destructor waits for
    // the writer, which needs the same mutex.
    std::lock_guard lock(mu);
    EXPECT_FALSE(written_enabled.back()) << "the snapshot after the failure records off";
}

TEST(AnalyticsPreference, AnUnusableDirectoryAnswersTheStorageError) {
    ServiceHarness h;
    std::filesystem::create_directories(h.root / "elsewhere");
    // The link has to stand before open(), and its target exists, so the refusal is due to the
    // link and not to a missing directory.
    std::filesystem::create_directory_symlink(h.root / "elsewhere", h.dir());
    h.open();
    EXPECT_FALSE(h.service->enabled());
    const auto result = h.service->set_enabled(true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "analytics storage unavailable");
    EXPECT_FALSE(h.service->enabled());
}

}  // namespace
}  // namespace quendle::analytics::service
