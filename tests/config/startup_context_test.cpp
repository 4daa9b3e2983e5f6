/*
 * Checks that the application context is built on a thread with a large enough stack, and that a
 * failed build ends the process with a message and status 101.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "config/context.h"

namespace quendle::config {
namespace {

TEST(StartupContext, BuiltOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    // The builder runs on the startup thread itself, so pthread_self() there names the thread
    // whose stack is to be measured.
    AppContext built = build_context_on_startup_thread([&]() -> Result<AppContext, std::string> {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return build_application_context();
    });
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_EQ(built.main_window.label, "main");
    EXPECT_EQ(built.version, "0.1.13");
}

TEST(StartupContext, AFailedBuildExitsWithStatus101) {
    // The threadsafe style runs the death test in a freshly started copy of the test program
    // instead of continuing straight after a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_context_on_startup_thread([]() -> Result<AppContext, std::string> {
                    return make_err(std::string("no pages"));
                }),
                testing::ExitedWithCode(101), "building the application context failed: no pages");
}

}  // namespace
}  // namespace quendle::config
