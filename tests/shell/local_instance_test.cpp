#include "shell/local_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace quendle::shell {
namespace {

using namespace std::chrono_literals;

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

TEST_F(LocalInstanceTest, HolderThatNeverListensIsReportedAfterTheWait) {
    // Another process holding the lock without a socket (for example, still starting).
    Received first;
    auto running = launch({"app"}, first);
    ASSERT_TRUE(running.ok() && running.value().owner);
    std::filesystem::remove(dir_ + "/com.example.app.socket");

    Received unused;
    auto second = launch({"app"}, unused, 100ms);
    EXPECT_FALSE(second.ok());
}

}  // namespace
}  // namespace quendle::shell
