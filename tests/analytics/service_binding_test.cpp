/*
 * Follows account binding from sign-in to the queued records, and the start of the service from
 * opening to its flush loop. Binding changes the owner token and queues one alias per anonymous
 * id; profile then needs the current token and queues a record if something changed. Calls made
 * before a service is published wait in a PendingAccountSlot, and publish replays them ahead of
 * app_opened. The start tests pass in their own slots, so a service published by one is not seen
 * by the next.
 */
#include <gtest/gtest.h>

#include "service_fixture.h"

namespace quendle::analytics::service {
namespace {

using testing::KeptSpawner;
using testing::ServiceHarness;

std::vector<std::string> events_of(ServiceHarness& h) {
    std::vector<std::string> out;
    for (const auto& e : h.queued()) out.push_back(e.event);
    return out;
}

TEST(AnalyticsBinding, AliasOnceThenOwnerAndScope) {
    ServiceHarness h;
    h.open();
    // Read before binding, because the bind replaces the anonymous id and the alias has to name
    // the old one.
    const std::string anonymous =
        h.service->with_state([](State& s) { return s.identity.distinct_id; });
    const std::string anonymous_owner = h.service->owner();
    EXPECT_EQ(h.service->owner_for_scope("scope-1"), std::nullopt) << "before any binding";
    ASSERT_TRUE(h.service->bind_account("tamselflow", "acct-1", "scope-1"));
    const std::string owner = h.service->owner();
    EXPECT_NE(owner, anonymous_owner);
    ASSERT_EQ(h.pending(), 1u);
    const queue::Envelope alias = h.queued()[0];
    EXPECT_EQ(alias.event, "$identify");
    EXPECT_EQ(alias.distinct_id, "tamselflow:acct-1");
    // The key is built from the anonymous id, so the queue's duplicate check admits one alias per
    // anonymous id. The bind after sign-out starts from a new id and thus gets a second alias.
    EXPECT_EQ(alias.key, "identify:" + anonymous);
    EXPECT_EQ(dump_json(alias.properties),
              R"({"$anon_distinct_id":")" + anonymous +
                  R"(","$geoip_disable":true,"environment":"development"})");

    // Binding the same account again brings in the new scope without changing the owner token, so
    // tokens already handed out keep working. Scopes are compared with regard to case.
    ASSERT_TRUE(h.service->bind_account("tamselflow", "acct-1", "scope-2"));
    EXPECT_EQ(h.pending(), 1u) << "the same account: no second alias";
    EXPECT_EQ(h.service->owner(), owner);
    EXPECT_EQ(h.service->owner_for_scope("scope-2"), owner);
    EXPECT_EQ(h.service->owner_for_scope("SCOPE-2"), std::nullopt);

    h.service->sign_out();
    EXPECT_EQ(h.service->owner_for_scope("scope-2"), std::nullopt);
    const std::string after = h.service->owner();
    h.service->sign_out();
    EXPECT_EQ(h.service->owner(), after) << "signing out while anonymous keeps the token";
    ASSERT_TRUE(h.service->bind_account("tamselflow", "acct-1", "scope-1"));
    EXPECT_EQ(h.pending(), 2u) << "a new anonymous id: a new alias";
}

TEST(AnalyticsBinding, InvalidBindingsChangeNothing) {
    // Each row pairs a server name with an account id and breaks one rule. The id limit counts
    // bytes: 129 fail here, and 128 pass at the end of the test.
    const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
        {"another server", {"tamselflow-staging", "acct"}},
        {"129 bytes", {"tamselflow", std::string(129, 'a')}},
        {"empty id", {"tamselflow", ""}},
        {"a full stop", {"tamselflow", "a.b"}},
        {"an at sign", {"tamselflow", "a@b"}},
        {"a space", {"tamselflow", "a b"}},
        {"a non-ASCII letter", {"tamselflow", "\xc3\xa9"}},
    };
    ServiceHarness h;
    h.open();
    const std::string owner = h.service->owner();
    for (const auto& [name, binding] : cases)
        EXPECT_FALSE(h.service->bind_account(binding.first, binding.second, "s")) << name;
    EXPECT_EQ(h.service->owner(), owner);
    EXPECT_TRUE(h.service->bind_account("tamselflow", std::string(128, 'a'), "s"));
}

TEST(AnalyticsProfile, QueuedOnceUntilItChanges) {
    ServiceHarness h;
    h.open();
    EXPECT_FALSE(h.service->profile(h.service->owner(), "a@example.com", Json::object()))
        << "anonymous";
    h.sign_in();
    const std::string owner = h.service->owner();
    EXPECT_FALSE(h.service->profile("stale", "a@example.com", Json::object()));
    EXPECT_FALSE(h.service->profile(owner, "not an address", Json::object()));
    const Json attribution{{"first", {{"utm_source", "news"}}},
                           {"latest", {{"utm_source", "ads"}, {"utm_medium", "cpc"}}}};
    ASSERT_TRUE(h.service->profile(owner, "A@Example.com", attribution));
    const queue::Envelope record = h.queued().back();
    EXPECT_EQ(record.event, "$identify");
    EXPECT_TRUE(record.key.starts_with("profile:"));
    EXPECT_EQ(dump_json(record.properties),
              R"({"$geoip_disable":true,"$set":{"email":"a@example.com","utm_campaign":"",)"
              R"("utm_content":"","utm_medium":"cpc","utm_source":"ads","utm_term":""},)"
              R"("$set_once":{"initial_utm_campaign":"","initial_utm_content":"",)"
              R"("initial_utm_medium":"","initial_utm_source":"news","initial_utm_term":""},)"
              R"("environment":"development"})");
    const std::size_t queued = h.pending();
    // True here means that the profile is up to date, not that a record was queued. The empty
    // attribution must leave the stored campaign values alone, or this call would look like a
    // change.
    EXPECT_TRUE(h.service->profile(owner, "a@example.com", Json::object()))
        << "the same profile (an account read passes no attribution)";
    EXPECT_EQ(h.pending(), queued);
    ASSERT_TRUE(h.service->profile(
        owner, "a@example.com",
        Json{{"first", {{"utm_source", "other"}}}, {"latest", {{"utm_source", "mail"}}}}));
    EXPECT_EQ(h.queued().back().properties["$set_once"]["initial_utm_source"], "news")
        << "the first campaign stays for good";
    EXPECT_EQ(h.queued().back().properties["$set"]["utm_source"], "mail");

    // Switching off and on empties the queue and forgets which profile was last queued. The count
    // of 1 is therefore the new profile record alone, without the earlier entries.
    ASSERT_TRUE(h.service->set_enabled(false));
    ASSERT_TRUE(h.service->set_enabled(true));
    ASSERT_TRUE(h.service->profile(owner, "a@example.com", Json::object()));
    EXPECT_EQ(h.pending(), 1u) << "sent again after analytics came back";
}

TEST(AnalyticsProfile, AttributionMapHoldsAHundred) {
    ServiceHarness h;
    h.open();
    const Json attribution{{"latest", {{"utm_source", "ads"}}}};
    // 101 accounts pass through a map that holds 100, so one of them has no entry afterwards. The
    // further profile for acct-100 must not grow the map either.
    for (int i = 0; i < 101; ++i) {
        h.sign_in("acct-" + std::to_string(i));
        ASSERT_TRUE(h.service->profile(h.service->owner(), "a@example.com", attribution));
    }
    EXPECT_EQ(h.service->with_state([](State& s) { return s.attribution.size(); }), 100u);
    h.sign_in("acct-100");
    ASSERT_TRUE(h.service->profile(h.service->owner(), "b@example.com", attribution));
    EXPECT_EQ(h.service->with_state([](State& s) { return s.attribution.size(); }), 100u);
}

TEST(AnalyticsStart, PublishReplaysThePendingBindingInOrder) {
    ServiceHarness h;
    ServiceSlot slot;
    PendingAccountSlot pending;
    KeptSpawner spawner;
    // No service is published yet, so the binding waits in pending. auth_completed comes second
    // because it attaches its operation id to a waiting entry; without one it has no effect.
    bind_account_profile("tamselflow", "acct-1", "scope-1", "a@example.com",
                         Json{{"latest", {{"utm_source", "ads"}}}}, pending, slot);
    auth_completed(pending, slot);
    // Copied out now, since publish removes the id from the entry. Both dereferences rely on the
    // two calls above having filled the entry and its id.
    const std::string operation_id = *pending.with([](auto& e) { return e->operation_id; });

    auto seams = h.seams();
    seams.spawner = &spawner;
    h.service = AnalyticsService::open(h.dir(), testing::test_config(), seams);
    ASSERT_TRUE(AnalyticsService::publish(h.service, slot, pending));
    // The order is alias, profile, auth_completed, app_opened. Binding has to come first so that
    // the events after it carry the account: index 2 has the distinct id tamselflow:acct-1, not an
    // anonymous one.
    EXPECT_EQ(events_of(h),
              (std::vector<std::string>{"$identify", "$identify", "auth_completed", "app_opened"}));
    const auto queued = h.queued();
    EXPECT_EQ(queued[2].properties["operation_id"], operation_id);
    EXPECT_EQ(queued[2].distinct_id, "tamselflow:acct-1");
    EXPECT_FALSE(pending.with([](auto& e) { return e->operation_id.has_value(); }))
        << "the entry stays without its operation id";
    EXPECT_EQ(spawner.names, std::vector<std::string>{"quendle-analytics-flush"});

    ServiceHarness second;
    auto other = AnalyticsService::open(second.dir(), testing::test_config(), seams);
    // The slot takes one service: a second publish returns false, leaves the first in place and
    // starts no further loop.
    EXPECT_FALSE(AnalyticsService::publish(other, slot, pending));
    EXPECT_EQ(global(slot), h.service);
    EXPECT_EQ(spawner.names.size(), 1u) << "one flush loop";
}

TEST(AnalyticsStart, PendingBindingRules) {
    ServiceSlot slot;
    PendingAccountSlot pending;
    auth_completed(pending, slot);
    EXPECT_FALSE(pending.with([](auto& e) { return e.has_value(); })) << "nothing pending: lost";
    bind_account_profile("tamselflow", "acct-1", "s", "", Json::object(), pending, slot);
    auth_completed(pending, slot);
    auth_completed(pending, slot);
    // Binding the same account again keeps this operation id even with a new scope. A different
    // account starts without one, so a completed sign-in is not reported for the wrong account.
    const auto later = pending.with([](auto& e) { return e->operation_id; });
    bind_account_profile("tamselflow", "acct-1", "s2", "", Json::object(), pending, slot);
    EXPECT_EQ(pending.with([](auto& e) { return e->operation_id; }), later) << "same account";
    bind_account_profile("tamselflow", "acct-2", "s", "", Json::object(), pending, slot);
    EXPECT_EQ(pending.with([](auto& e) { return e->operation_id; }), std::nullopt);
    sign_out(pending, slot);
    EXPECT_FALSE(pending.with([](auto& e) { return e.has_value(); }));
}

TEST(AnalyticsStart, BindingWithoutEmailOrOperationOnlyBinds) {
    ServiceHarness h;
    ServiceSlot slot;
    PendingAccountSlot pending;
    KeptSpawner spawner;
    // The empty address means no profile record, and without auth_completed there is no such
    // event, which leaves the alias as the single $identify. The scope is bound all the same.
    bind_account_profile("tamselflow", "acct-1", "scope-1", "", Json::object(), pending, slot);
    auto seams = h.seams();
    seams.spawner = &spawner;
    h.service = AnalyticsService::open(h.dir(), testing::test_config(), seams);
    ASSERT_TRUE(AnalyticsService::publish(h.service, slot, pending));
    EXPECT_EQ(events_of(h), (std::vector<std::string>{"$identify", "app_opened"}));
    EXPECT_EQ(h.service->owner_for_scope("scope-1"), h.service->owner());
}

TEST(AnalyticsStart, OpeningReadsWhatWasSaved) {
    struct Case {
        const char* name;
        std::string installation;
        bool kept;
    };
    const Case cases[] = {
        {"a braced id is used as written", "{6f9619ff-8b86-4d11-b42d-00c04fc964ff}", true},
        {"an empty id is replaced", "", false},
        {"a text that is no UUID is replaced", "install-1", false},
    };
    for (const auto& c : cases) {
        ServiceHarness h;
        std::filesystem::create_directories(h.dir());
        // 150 entries against a limit of 100, each with "latest" alone. After opening, 100 remain
        // and each has both "first" and "latest" as objects, so the missing half is filled in.
        SortedJson attribution = SortedJson::object();
        for (int i = 0; i < 150; ++i)
            attribution["tamselflow:a" + std::to_string(i)] = {{"latest", {{"utm_source", "x"}}}};
        const SortedJson disk{{"attribution", attribution},
                              {"enabled", true},
                              {"events", SortedJson::array()},
                              {"installation", c.installation},
                              {"seen", SortedJson::object()}};
        {
            // The inner block closes the stream, which flushes the file before open reads it.
            std::ofstream out(h.state_file());
            out << dump_json(disk);
        }
        h.open();
        EXPECT_EQ(h.service->installation_id() == c.installation, c.kept) << c.name;
        const auto restored = h.service->with_state([](State& s) { return s.attribution; });
        EXPECT_EQ(restored.size(), 100u) << c.name;
        for (const auto& [id, entry] : restored) {
            EXPECT_TRUE(entry["first"].is_object() && entry["latest"].is_object()) << id;
        }
    }
}

TEST(AnalyticsStart, WithoutSettingsNoFileIsWrittenAtStart) {
    ServiceHarness h;
    ServiceSlot slot;
    PendingAccountSlot pending;
    KeptSpawner spawner;
    auto seams = h.seams();
    seams.spawner = &spawner;
    h.service = AnalyticsService::open(h.dir(), std::nullopt, seams);
    ASSERT_TRUE(AnalyticsService::publish(h.service, slot, pending));
    h.settle();
    EXPECT_TRUE(std::filesystem::is_directory(h.dir()));
    // Masking with perms::all leaves the nine access bits, so set-id or sticky bits do not matter;
    // the owner has full access and nobody else has any.
    EXPECT_EQ(std::filesystem::status(h.dir()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_FALSE(std::filesystem::exists(h.state_file()));
    EXPECT_TRUE(h.service->enabled());
}

}  // namespace
}  // namespace quendle::analytics::service

namespace quendle::analytics::service {
namespace {

// Runs every task at once on the calling thread.
Runtime inline_runtime() {
    // With this runtime initialize has done its work by the time it returns, and the tests can
    // read the slot on the next line without waiting.
    return Runtime{[](std::function<void()> task) { task(); },
                   [](std::function<void()> work) { work(); }};
}

class ThrowingSpawner final : public Spawner {
  public:
    // Throws instead of returning an error through Result, which takes the caller down its
    // exception path.
    Result<void, std::string> spawn(std::string, std::function<void()>) override {
        throw std::runtime_error("no thread");
    }
};

TEST(AnalyticsStart, InitializeOpensPublishesAndStartsTheLoop) {
    ServiceHarness h;
    ServiceSlot slot;
    PendingAccountSlot pending;
    KeptSpawner spawner;
    auto seams = h.seams();
    seams.spawner = &spawner;
    AnalyticsService::initialize(h.dir(), testing::test_config(), inline_runtime(), seams, slot,
                                 pending);
    h.service = global(slot);
    ASSERT_TRUE(h.service);
    EXPECT_EQ(events_of(h), std::vector<std::string>{"app_opened"});
    EXPECT_EQ(spawner.names, std::vector<std::string>{"quendle-analytics-flush"});
}

TEST(AnalyticsStart, AnOpeningThatThrowsPublishesNothing) {
    ServiceHarness h;
    ServiceSlot slot;
    PendingAccountSlot pending;
    ThrowingSpawner throwing;
    auto seams = h.seams();
    // The throwing spawner is set for the storage, not for the flush loop, so the failure comes
    // while opening, before publish.
    seams.storage.spawner = &throwing;
    ::testing::internal::CaptureStderr();
    AnalyticsService::initialize(h.dir(), testing::test_config(), inline_runtime(), seams, slot,
                                 pending);
    // The exact match shows that initialize catches the exception and prints a fixed line, without
    // the text "no thread".
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "analytics initialization\n");
    EXPECT_FALSE(global(slot));
}

}  // namespace
}  // namespace quendle::analytics::service
