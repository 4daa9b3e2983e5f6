/*
 * Checks the answers fetched ahead of a dictation: how their cache key is built, how long one
 * stays usable, how it is taken, and when the loop asks for a new one. The loop tests share a
 * fixture whose seams read its own fields: a test changes a field, moves the virtual clock tick by
 * tick, then looks at the slot, the recorded requests and the diagnostics. No request leaves the
 * process, because the send seam builds it, records it and returns a prepared answer.
 */
#include "macos/realtime/realtime_preparation.h"

#include <gtest/gtest.h>

#include "realtime_fake_peer.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quendle::macos {
namespace {

using desktop_auth::NativeHttpResponse;
using dictation_state::CapturedOwner;
using std::chrono::milliseconds;

const CapturedOwner kOwner{"scope-1", "srv", 1};

TEST(PreparationKey, EveryPartCounts) {
    const std::string base = preparation_cache_key(kOwner, "https://api.example.com", "en",
                                                   {"Quendle", "Beast"}, std::nullopt);
    EXPECT_EQ(base,
              R"(["scope-1","srv",1,"https://api.example.com","en",["Quendle","Beast"],null])");
    struct Case {
        const char* name;
        std::string key;
    };
    // Each row changes one part and keeps the rest. The base URL row adds just a slash and the
    // vocabulary row just swaps two terms: the key takes both as they are, without normalizing or
    // sorting.
    const std::vector<Case> cases = {
        {"scope", preparation_cache_key({"scope-2", "srv", 1}, "https://api.example.com", "en",
                                        {"Quendle", "Beast"}, std::nullopt)},
        {"server", preparation_cache_key({"scope-1", "srv2", 1}, "https://api.example.com", "en",
                                         {"Quendle", "Beast"}, std::nullopt)},
        {"epoch", preparation_cache_key({"scope-1", "srv", 2}, "https://api.example.com", "en",
                                        {"Quendle", "Beast"}, std::nullopt)},
        {"base URL", preparation_cache_key(kOwner, "https://api.example.com/", "en",
                                           {"Quendle", "Beast"}, std::nullopt)},
        {"language", preparation_cache_key(kOwner, "https://api.example.com", "de",
                                           {"Quendle", "Beast"}, std::nullopt)},
        {"vocabulary order", preparation_cache_key(kOwner, "https://api.example.com", "en",
                                                   {"Beast", "Quendle"}, std::nullopt)},
        {"output script", preparation_cache_key(kOwner, "https://api.example.com", "en",
                                                {"Quendle", "Beast"}, "zh-Hant")},
    };
    for (const auto& c : cases) EXPECT_NE(c.key, base) << c.name;
}

TEST(PreparedEntry, UsableForItsKeyUntilThirtySeconds) {
    // Created at 10'000 ms, so 39'900 is an age of 29'900 and still usable, while 40'000 is
    // exactly 30'000 and is not. At 5'000 the clock is behind the creation time; a plain unsigned
    // subtraction would wrap to a huge age and fail that row.
    const Prepared<std::string> entry("k", "answer", 10'000);
    struct Case {
        const char* name;
        std::string key;
        std::uint64_t now;
        bool usable;
    };
    const Case cases[] = {
        {"fresh", "k", 10'000, true},         {"29.9 s old", "k", 39'900, true},
        {"30.0 s old", "k", 40'000, false},   {"a clock behind its creation", "k", 5'000, true},
        {"another key", "k2", 10'000, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entry.usable(c.key, c.now), c.usable) << c.name;
        // take runs on a copy, so the shared entry is still whole for the next row.
        EXPECT_EQ(Prepared<std::string>(entry).take(c.key, c.now),
                  c.usable ? std::optional<std::string>("answer") : std::nullopt)
            << c.name;
    }
}

TEST(PreparedEntry, ADictationEmptiesTheSlotWhetherOrNotItFits) {
    PreparedSlot slot;
    slot.lock()->emplace("k", "answer", 0);
    // A key that does not fit gives nothing, yet the entry is gone afterwards: one dictation uses
    // up the slot either way.
    EXPECT_EQ(take_prepared_realtime(slot, "other", 0), std::nullopt);
    EXPECT_FALSE(slot.lock()->has_value());
    slot.lock()->emplace("k", "answer", 0);
    EXPECT_EQ(take_prepared_realtime(slot, "k", 1000), "answer");
    EXPECT_FALSE(slot.lock()->has_value());
    EXPECT_EQ(take_prepared_realtime(slot, "k", 1000), std::nullopt);
}

std::string ticket_answer() {
    return R"({"data":{"preparation_ticket":"t-1"}})";
}

// The loop on virtual time, everything it reads held by the test.
class PreparationTest : public ::testing::Test {
  public:
    // Starts eligible, with an open gate, an owner and a base URL, so the first tick sends a
    // request. The lambdas read the fixture's fields at each call, so a change made between ticks
    // or during a request is seen without rebuilding the loop.
    PreparationTest() {
        gate.block_reason = std::nullopt;
        gate.gate_owner = "scope-1";
        PreparationSeams s;
        s.clock = &clock;
        s.slot = &slot;
        s.gate = [this] { return gate; };
        s.authorized = [this] { return authorized; };
        s.provider = [this] { return provider; };
        s.warm_dns = [this] { ++dns_refreshes; };
        s.api_base_url = [this] { return base_url; };
        s.server_id = [] { return std::string("srv"); };
        s.auth_epoch = [] { return std::uint64_t{1}; };
        s.language = [this] { return language; };
        s.keyterms = [] { return std::vector<std::string>{"Quendle"}; };
        s.output_locale = [] { return std::optional<std::string>(); };
        s.owner_is_current = [this](const CapturedOwner&) { return owner_current; };
        s.credentials = [](const CapturedOwner&) {
            return Result<NativeCredentials, dictation_state::Coded>(
                NativeCredentials{std::nullopt, "account-1"});
        };
        s.send = [this](const CapturedOwner&, const NativeCredentials&,
                        const desktop_auth::NativeRequestBuilder& builder)
            -> Result<NativeHttpResponse, desktop_auth::Error> {
            auto client = HttpClient::create(network_client_options());
            auto request = builder(*client.value()).value();
            // Recorded before the in-flight hook, which may move the clock, so gaps run from the
            // start of one request to the start of the next.
            sent_at.push_back(clock.steady_ms());
            bodies.push_back(request.body);
            urls.push_back(request.url);
            if (while_in_flight) while_in_flight();
            if (refuse) return make_err(desktop_auth::Error::make("account_changed", "changed"));
            return NativeHttpResponse{status, answer};
        };
        loop.emplace(std::move(s));
    }

    // `count` ticks, each after its second.
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            clock.advance(kPreparationTick);
            loop->tick();
        }
    }
    // Ticks until the next request (at most 31): how long after the previous
    // one it went out, or 0 when none did.
    std::uint64_t next_request_gap() {
        // Needs an earlier request, because the gap is measured from sent_at[before - 1].
        // Thirty-one ticks reach one past a 30 s spacing.
        const std::size_t before = sent_at.size();
        for (int i = 0; i < 31 && sent_at.size() == before; ++i) ticks(1);
        return sent_at.size() == before ? 0 : sent_at.back() - sent_at[before - 1];
    }
    // Must name the same server, epoch, terms and locale as the seams in the constructor, or it no
    // longer matches the loop's key.
    std::string key(const std::string& for_language = "en") {
        return preparation_cache_key(kOwner, "https://api.example.com", for_language, {"Quendle"},
                                     std::nullopt);
    }
    std::vector<std::string> prewarm_records() {
        return testing::diagnostics_of(dir.path() / "state", "prewarm");
    }

    testing::TempDir dir;
    testing::ScopedEnv xdg{"XDG_STATE_HOME", (dir.path() / "state").string()};
    VirtualClock clock;
    PreparedSlot slot;
    dictation_state::GateSnapshot gate;
    bool authorized = true;
    std::uint8_t provider = 3;
    int dns_refreshes = 0;
    std::optional<std::string> base_url = "https://api.example.com";
    std::string language = "en";
    std::uint16_t status = 201;
    std::string answer = ticket_answer();
    bool refuse = false;
    bool owner_current = true;
    std::function<void()> while_in_flight;
    std::vector<std::uint64_t> sent_at;
    std::vector<std::string> bodies;
    std::vector<std::string> urls;
    // Declared last so that it is destroyed first, while the fields its seams refer to still
    // exist.
    std::optional<PreparationLoop> loop;
};

TEST_F(PreparationTest, APreparedSessionIsStoredAndRenewedOnceItAges) {
    const std::uint64_t start = clock.steady_ms();
    while_in_flight = [this] { clock.advance(milliseconds(120)); };
    ticks(1);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], "https://api.example.com/v1/audio/speechmatics/realtime/preparations");
    {
        auto held = slot.lock();
        ASSERT_TRUE(held->has_value());
        EXPECT_EQ((*held)->key, key());
        EXPECT_EQ((*held)->value, ticket_answer());
        // The age counts from the start of the request at start + 1000, not from the answer at
        // start + 1120.
        EXPECT_EQ((*held)->created_ms, start + 1000);
    }
    EXPECT_EQ(prewarm_records(), std::vector<std::string>{R"(ready {"duration_ms":120})"});
    // Usable for 30 s from when its request began: no request until then.
    // The first tick at which it is 30.0 s old or more asks for the next.
    while_in_flight = nullptr;
    // Ticks now fall at start + 1120 plus whole seconds. After 29 of them the entry is 29'120 ms
    // old and still usable; the 30th makes it 30'120, past the limit.
    EXPECT_EQ(next_request_gap(), 30'120u);
    // One tick for the first request and 30 up to the second: DNS is refreshed on the ticks
    // between them too.
    EXPECT_EQ(dns_refreshes, 31);
}

TEST_F(PreparationTest, ATakenEntryIsPreparedAgainAtTheNextTick) {
    ticks(1);
    EXPECT_EQ(take_prepared_realtime(slot, key(), clock.steady_ms()), ticket_answer());
    // One second is enough: the 30 s spacing follows an answer that stored nothing, not one that
    // was stored and then taken.
    ticks(1);
    EXPECT_EQ(urls.size(), 2u);
}

TEST_F(PreparationTest, ADeepgramProviderEmptiesTheSlotAndAsksNothing) {
    slot.lock()->emplace(key(), ticket_answer(), clock.steady_ms());
    provider = 4;
    ticks(3);
    EXPECT_FALSE(slot.lock()->has_value());
    EXPECT_EQ(dns_refreshes, 0);
    EXPECT_TRUE(urls.empty());
}

TEST_F(PreparationTest, NotEligibleEmptiesTheSlot) {
    struct Case {
        const char* name;
        std::function<void(PreparationTest&)> change;
    };
    const Case cases[] = {
        {"a blocked gate", [](PreparationTest& t) { t.gate.block_reason = "checking_session"; }},
        {"not authorized", [](PreparationTest& t) { t.authorized = false; }},
    };
    for (const auto& c : cases) {
        // Undoes the previous row's change, so each row has a single reason to be ineligible. The
        // entry is put back because that row emptied the slot.
        gate.block_reason = std::nullopt;
        authorized = true;
        slot.lock()->emplace(key(), ticket_answer(), clock.steady_ms());
        c.change(*this);
        ticks(1);
        EXPECT_FALSE(slot.lock()->has_value()) << c.name;
        EXPECT_TRUE(urls.empty()) << c.name;
    }
}

TEST_F(PreparationTest, AnOpenGateWithoutOwnerRefreshesDnsOnly) {
    // A missing owner is milder than a blocked gate: the entry stays, even under a key that fits
    // nothing.
    slot.lock()->emplace("old key", "old", clock.steady_ms());
    gate.gate_owner = std::nullopt;
    ticks(2);
    EXPECT_EQ(dns_refreshes, 2);
    EXPECT_TRUE(urls.empty());
    EXPECT_EQ(slot.lock()->value().value, "old");

    gate.gate_owner = "scope-1";
    base_url = std::nullopt;
    ticks(1);
    EXPECT_TRUE(urls.empty());
}

TEST_F(PreparationTest, AnswersThatStoreNothingSpaceTheNextRequest) {
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string answer;
        bool refuse;
        std::vector<std::string> records;
    };
    // A 201 without a usable ticket stores nothing and writes no record. The refused row has a
    // good status and ticket, but the send seam returns its error before they are used, so its
    // record has a category instead of a status.
    const std::vector<Case> cases = {
        {"201 without a ticket", 201, R"({"data":{}})", false, {}},
        {"201 not JSON", 201, "{", false, {}},
        {"503", 503, "", false, {R"(failed {"http_status":503})"}},
        {"refused", 201, ticket_answer(), true, {R"(failed {"category":"transport_or_auth"})"}},
    };
    for (const auto& c : cases) {
        testing::TempDir home;
        testing::ScopedEnv state("XDG_STATE_HOME", home.path().string());
        urls.clear();
        // With both lists empty, the wait below stops at this row's first request and
        // next_request_gap measures from it. The previous row's gap check sent a request of its
        // own, so its spacing has to pass first.
        sent_at.clear();
        status = c.status;
        answer = c.answer;
        refuse = c.refuse;
        // Once the spacing after the previous row's request is over.
        for (int i = 0; i < 60 && urls.empty(); ++i) ticks(1);
        ASSERT_EQ(urls.size(), 1u) << c.name;
        EXPECT_FALSE(slot.lock()->has_value()) << c.name;
        // Read before the gap check, whose second request can add another record.
        EXPECT_EQ(testing::diagnostics_of(home.path(), "prewarm"), c.records) << c.name;
        EXPECT_EQ(next_request_gap(), 30'000u) << c.name;
    }
}

TEST_F(PreparationTest, ALanguageChangedInFlightDropsTheAnswer) {
    // The request was built for en, but when the answer arrives the current key names de, so the
    // answer is dropped without a record.
    while_in_flight = [this] { language = "de"; };
    ticks(1);
    EXPECT_FALSE(slot.lock()->has_value());
    EXPECT_TRUE(prewarm_records().empty());
    while_in_flight = nullptr;
    EXPECT_EQ(next_request_gap(), 30'000u);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_NE(bodies[1].find(R"("language":"de")"), std::string::npos) << bodies[1];
    EXPECT_EQ(slot.lock()->value().key, key("de"));
}

TEST_F(PreparationTest, ALanguageChangedWhileAnEntryIsValidIsPreparedAtTheNextTick) {
    ticks(1);
    language = "de";
    // The entry is just one second old, but its key no longer matches, so it does not hold back a
    // new request.
    ticks(1);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(slot.lock()->value().key, key("de"));
}

TEST_F(PreparationTest, AnAnswerThirtySecondsLateIsNotStored) {
    // Age counts from the start of the request, so the answer is 30'000 ms old on arrival and no
    // longer usable.
    while_in_flight = [this] { clock.advance(milliseconds(30'000)); };
    ticks(1);
    EXPECT_FALSE(slot.lock()->has_value());
    EXPECT_TRUE(prewarm_records().empty());
}

TEST_F(PreparationTest, AnOwnerNoLongerCurrentStoresNothing) {
    // The owner is current until the request goes out and not when the answer returns, so the loop
    // has to ask again before it stores.
    while_in_flight = [this] { owner_current = false; };
    ticks(1);
    EXPECT_EQ(urls.size(), 1u);
    EXPECT_FALSE(slot.lock()->has_value());
}

}  // namespace
}  // namespace quendle::macos
