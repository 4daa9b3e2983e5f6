// The stand-ins under the development service serve for hours: what they keep
// of their connections stays bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/http_client.h"
#include "support/connection_threads.h"
#include "support/kept_by_key.h"
#include "support/live_threads.h"
#include "support/service_stand_in.h"

namespace quendle::testing {
namespace {

TEST(ConnectionThreads, FinishedThreadsAreJoinedWhenTheNextStarts) {
    const std::size_t before = live_threads();
    ConnectionThreads threads;
    for (int i = 0; i < 30; ++i) {
        std::atomic<bool> ran{false};
        threads.start([&] { ran = true; });
        while (!ran) std::this_thread::yield();
    }
    // The last one may still be finishing; the 29 before it are gone.
    EXPECT_LE(live_threads(), before + 1);
    threads.join_all();
    EXPECT_LE(live_threads(), before);
}

TEST(StandInLog, KeepsTheNewestRequests) {
    ServiceStandIn service;
    auto client = HttpClient::create(service.client_options());
    ASSERT_TRUE(client.ok());
    for (std::size_t i = 0; i <= HttpsStandIn::kKeptRequests; ++i) {
        HttpRequest request;
        request.url = "https://download.quendle.com/probe/" + std::to_string(i);
        ASSERT_TRUE(client.value()->send(request).ok()) << i;
    }
    const auto log = service.requests();
    ASSERT_EQ(log.size(), HttpsStandIn::kKeptRequests);
    EXPECT_EQ(log.front().path, "/probe/1");
    EXPECT_EQ(log.back().path, "/probe/" + std::to_string(HttpsStandIn::kKeptRequests));
}

TEST(KeptByKey, ANewKeyPastTheLimitDropsTheOldest) {
    KeptByKey<int> kept(2);
    *kept.try_emplace("a").first = 1;
    *kept.try_emplace("b").first = 2;
    // An existing key is found again, not added, and drops nothing.
    const auto [again, added] = kept.try_emplace("a");
    EXPECT_FALSE(added);
    EXPECT_EQ(*again, 1);
    *kept.try_emplace("c").first = 3;
    EXPECT_EQ(kept.find("a"), nullptr);
    ASSERT_NE(kept.find("b"), nullptr);
    EXPECT_EQ(*kept.find("b"), 2);
    ASSERT_NE(kept.find("c"), nullptr);
    EXPECT_EQ(*kept.find("c"), 3);
}

}  // namespace
}  // namespace quendle::testing
