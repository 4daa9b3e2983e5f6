/*
 * Plays several launches of one application inside a single test process and checks that one of
 * them owns the lock and socket files in a directory while later ones pass it their arguments. A
 * launch that may run gets an owner; one that was handed over succeeds with a null owner. The
 * owner's handler writes into a Received, so the list that grew shows which instance was reached.
 * Each test works in its own temporary directory.
 */
#include "shell/local_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace quendle::shell {
namespace {

using namespace std::chrono_literals;

// The handler keeps a pointer to this object, so a Received must outlive the instance it was
// passed to. The tests declare it before the launch result, and locals are destroyed in reverse
// order.
struct Received {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::vector<std::string>, std::string>> calls;

    LocalInstance::Handler handler() {
        return [this](std::vector<std::string> args, std::string cwd) {
            std::lock_guard lock(mu);
            calls.emplace_back(std::move(args), std::move(cwd));
            cv.notify_all();
        };
    }
};

class LocalInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the unique suffix over the X's in place, so this has to be a writable
        // array. The path must also stay short, because the socket file inside it has to fit in
        // sun_path.
        char tmpl[] = "/tmp/quendle-instance-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    Result<LocalInstance::Outcome, std::string> launch(const std::vector<std::string>& args,
                                                       Received& received,
                                                       std::chrono::milliseconds wait = 2s) {
        return LocalInstance::acquire_or_hand_over(dir_, "com.example.app", args, "/work",
                                                   received.handler(), wait);
    }

    std::string dir_;
};

TEST_F(LocalInstanceTest, SecondLaunchHandsItsArgumentsToTheRunningInstance) {
    Received first;
    auto running = launch({"app"}, first);
    ASSERT_TRUE(running.ok()) << running.error();
    ASSERT_NE(running.value().owner, nullptr);

    Received unused;
    auto second = launch({"app", "quendle://auth?code=1", "https://example.com"}, unused);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.value().owner, nullptr);

    // The list is read without waiting, so the handler must have run by the time the second launch
    // returned.
    std::lock_guard lock(first.mu);
    ASSERT_EQ(first.calls.size(), 1u);
    EXPECT_EQ(first.calls[0].first,
              (std::vector<std::string>{"app", "quendle://auth?code=1", "https://example.com"}));
    EXPECT_EQ(first.calls[0].second, "/work");
    EXPECT_TRUE(unused.calls.empty());
}

TEST_F(LocalInstanceTest, AfterReleaseTheNextLaunchRunsAndTakesLaterHandOvers) {
    Received first;
    auto running = launch({"app"}, first);
    ASSERT_TRUE(running.ok() && running.value().owner);
    // `running` stays in scope, so the place is given up by this call and not by a destructor.
    running.value().owner->release();

    // A restart: the next process must own the place, never hand over to the old one.
    Received restarted;
    auto next = launch({"app"}, restarted);
    ASSERT_TRUE(next.ok()) << next.error();
    ASSERT_NE(next.value().owner, nullptr);

    Received unused;
    ASSERT_TRUE(launch({"app", "x"}, unused).ok());
    std::lock_guard lock(restarted.mu);
    EXPECT_EQ(restarted.calls.size(), 1u);
    EXPECT_TRUE(first.calls.empty());
}

TEST_F(LocalInstanceTest, TryAcquireNeverHandsOverAndReleaseLeavesNothing) {
    Received first;
    auto running = LocalInstance::try_acquire(dir_, "com.example.app", first.handler());
    ASSERT_TRUE(running.ok()) << running.error();
    ASSERT_NE(running.value(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/com.example.app.lock"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/com.example.app.socket"));

    Received unused;
    auto second = LocalInstance::try_acquire(dir_, "com.example.app", unused.handler());
    ASSERT_TRUE(second.ok()) << second.error();
    // A place held by someone else is a success with a null pointer, not an error.
    EXPECT_EQ(second.value(), nullptr) << "held";
    EXPECT_TRUE(first.calls.empty()) << "nothing handed over";

    running.value()->release();
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "no lock and no socket left behind";
    auto next = LocalInstance::try_acquire(dir_, "com.example.app", unused.handler());
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_NE(next.value(), nullptr);
}

// A killed owner leaves its lock file (no longer locked) and its socket file
// (no longer listened to): the next launch takes both over.
TEST_F(LocalInstanceTest, AStaleLockAndSocketAreTakenOver) {
    {
        // The temporary stream creates the file and closes it at once, and nothing locks it.
        std::ofstream(dir_ + "/com.example.app.lock") << "";
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir_ + "/com.example.app.socket";
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        // bind creates the socket file and close does not remove it, so the path is left behind
        // with nobody accepting on it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    Received running;
    auto launched = launch({"app"}, running, 100ms);
    ASSERT_TRUE(launched.ok()) << launched.error();
    ASSERT_NE(launched.value().owner, nullptr);

    Received unused;
    ASSERT_TRUE(launch({"app", "quendle://x"}, unused).ok());
    std::lock_guard lock(running.mu);
    ASSERT_EQ(running.calls.size(), 1u) << "the new owner listens";
    EXPECT_EQ(running.calls[0].first, (std::vector<std::string>{"app", "quendle://x"}));
}

TEST_F(LocalInstanceTest, HolderThatNeverListensIsReportedAfterTheWait) {
    // Another process holding the lock without a socket (for example, still starting).
    Received first;
    auto running = launch({"app"}, first);
    ASSERT_TRUE(running.ok() && running.value().owner);
    // The first instance still holds the lock but its address is gone. The second launch can
    // neither take over nor hand over, so it has to end in an error after 100 ms.
    std::filesystem::remove(dir_ + "/com.example.app.socket");

    Received unused;
    auto second = launch({"app"}, unused, 100ms);
    EXPECT_FALSE(second.ok());
}

}  // namespace
}  // namespace quendle::shell
