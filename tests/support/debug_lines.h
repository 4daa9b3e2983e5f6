#pragma once
// The debug log of one piece of work: debug lines switched on, standard error
// captured while it runs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace quendle::testing {

template <class Work>
std::string debug_lines(Work&& work) {
    ::setenv("QUENDLE_DEBUG", "1", 1);
    ::testing::internal::CaptureStderr();
    work();
    std::string log = ::testing::internal::GetCapturedStderr();
    ::unsetenv("QUENDLE_DEBUG");
    return log;
}

}  // namespace quendle::testing
