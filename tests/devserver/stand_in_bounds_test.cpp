// The stand-ins under the development service serve for hours: what they keep
// of their connections stays bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/http_client.h"
#include "speech_socket/client.h"
#include "support/connection_threads.h"
#include "support/kept_by_key.h"
#include "support/live_threads.h"
#include "support/realtime_vendors.h"
#include "support/service_stand_in.h"

namespace quendle::testing {
namespace {

TEST(ConnectionThreads, FinishedThreadsAreJoinedWhenTheNextStarts) {
    // Other threads of the process are counted too, so the checks compare with this starting count
    // and not with zero.
    const std::size_t before = live_threads();
    ConnectionThreads threads;
    for (int i = 0; i < 30; ++i) {
        std::atomic<bool> ran{false};
        // The thread writes through a reference to a variable of this iteration, so the loop below
        // has to see the write before the variable goes out of scope. It also means that each
        // thread has done its work before the next one starts.
        threads.start([&] { ran = true; });
        while (!ran) std::this_thread::yield();
    }
    // The last one may still be finishing; the 29 before it are gone.
    EXPECT_LE(live_threads(), before + 1);
    // After this the last thread has been joined as well, so the allowance of one extra thread is
    // gone.
    threads.join_all();
    EXPECT_LE(live_threads(), before);
}

TEST(StandInLog, KeepsTheNewestRequests) {
    ServiceStandIn service;
    auto client = HttpClient::create(service.client_options());
    ASSERT_TRUE(client.ok());
    // The loop runs up to and including the limit and so sends one request more than the log
    // keeps. That pushes out /probe/0 and leaves /probe/1 at the front.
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

// Bad requests carry bodies too: the log is bounded by what it holds, not
// only by how many requests.
TEST(StandInLog, KeepsNoMoreBytesThanItsBound) {
    ServiceStandIn service;
    // The count limit stays at its usual value, so the byte limit is what drops entries here.
    // Three bodies would already be 12,000 bytes; two are 8,000 and leave 2,000 for headers, so
    // requests 3 and 4 remain.
    service.bound_log(HttpsStandIn::kKeptRequests, 10'000);
    auto client = HttpClient::create(service.client_options());
    ASSERT_TRUE(client.ok());
    for (int i = 0; i < 5; ++i) {
        HttpRequest request;
        request.method = "POST";
        request.url = "https://download.quendle.com/probe/" + std::to_string(i);
        request.body = std::string(4'000, 'b');
        ASSERT_TRUE(client.value()->send(request).ok()) << i;
    }
    const auto log = service.requests();
    ASSERT_EQ(log.size(), 2u) << "two 4,000-byte bodies and their headers fit in 10,000 bytes";
    EXPECT_EQ(log.front().path, "/probe/3");
    EXPECT_EQ(log.back().path, "/probe/4");
}

// A realtime connection's audio is what its log holds most of.
TEST(RealtimeLog, KeepsNoMoreFrameBytesThanItsBound) {
    DeepgramStandIn deepgram;
    deepgram.bound_log(RealtimeStandIn::kKeptConnections, 20'000);
    auto ca = speech_socket::TlsConfig::build({}, deepgram.ca_pem());
    ASSERT_TRUE(ca.ok());
    for (int i = 0; i < 4; ++i) {
        const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                      deepgram.port());
        auto tcp = speech_socket::connect_tcp({endpoint}, speech_socket::Bounds{});
        ASSERT_TRUE(tcp.ok());
        auto socket = speech_socket::upgrade(
            std::move(tcp).value(), ca.value(),
            {"api.deepgram.com", "api.deepgram.com", "/v1/listen?n=" + std::to_string(i), {}},
            speech_socket::Bounds{});
        ASSERT_TRUE(socket.ok()) << i;
        ASSERT_TRUE(socket.value().send_binary(std::string(8'000, '\0')).ok()) << i;
        // A send can return before the other side has logged the frame, so the test waits for it
        // to show up. The check for an empty log comes first because back() needs an element.
        ASSERT_TRUE(deepgram.wait_until([&](const std::vector<RealtimeConnection>& log) {
            return !log.empty() && log.back().frames.size() == 1;
        })) << i;
    }
    const auto log = deepgram.connections();
    // A third connection would bring the frames to 24,000 bytes, so the log ends with the
    // connections n=2 and n=3.
    ASSERT_EQ(log.size(), 2u) << "two connections' 8,000 bytes fit in 20,000";
    EXPECT_EQ(log.back().upgrade.target, "/v1/listen?n=3");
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
    // "a" goes although it was looked up after "b" was added: age counts from insertion, and
    // finding a key again does not renew it.
    EXPECT_EQ(kept.find("a"), nullptr);
    ASSERT_NE(kept.find("b"), nullptr);
    EXPECT_EQ(*kept.find("b"), 2);
    ASSERT_NE(kept.find("c"), nullptr);
    EXPECT_EQ(*kept.find("c"), 3);
}

}  // namespace
}  // namespace quendle::testing
