/*
 * Runs spawn_opener against a shell script named xdg-open that is placed first in PATH. The script
 * writes down its arguments, standard input and one inherited descriptor, then exits or hangs
 * depending on the URL. The tests compare that report and the returned outcome, and poll the
 * process id to see that the child was reaped. The five-second limit runs on a virtual clock,
 * while the child processes run in real time, so each test must wait for the child or the timer
 * before moving on.
 */
#include "system/spawn_opener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "quendle/native/qn_system.h"
#include "support/temp_dir.h"

namespace quendle::qn {
namespace {

using quendle::testing::TempDir;

// A stand-in for the desktop opener: reports what it was given and what it
// inherited, then exits 3, waits for a signal, or exits 0, as the URL says.
constexpr char kStub[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
{
  echo "argc=$#"
  echo "arg=$1"
  echo "stdin=$(readlink /proc/$$/fd/0)"
  if [ -e /proc/$$/fd/47 ]; then echo "fd47=open"; else echo "fd47=closed"; fi
} > "$dir/report.tmp"
echo $$ > "$dir/pid.tmp"
mv "$dir/report.tmp" "$dir/report"
mv "$dir/pid.tmp" "$dir/pid"
case "$1" in
  *exit-3*) exit 3 ;;
  *hang*) exec sleep 600 ;;
esac
exit 0
)sh";

// Returns an empty string when the file cannot be opened.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Bounded polling for something a child process does on its own time.
template <class Done>
bool eventually(Done done) {
    // Gives up after 1000 tries of 10 ms, about ten seconds.
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool reaped(pid_t pid) {
    // A child that exited but was not waited for still answers signal 0.
    return kill(pid, 0) != 0 && errno == ESRCH;
}

class SpawnOpener : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string stub = dir_ / "xdg-open";
        std::ofstream(stub) << kStub;
        ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        // The old entries stay behind the new one because the stub itself needs dirname, readlink,
        // mv and sleep.
        setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
        // A descriptor of ours without close-on-exec, which the opener must not inherit.
        const int fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        // 47 is the number the stub looks for. A descriptor made by dup2 has close-on-exec off, so
        // it would reach the child unless the opener closes it.
        ASSERT_EQ(dup2(fd, 47), 47);
        close(fd);
    }
    void TearDown() override {
        close(47);
        setenv("PATH", old_path_.c_str(), 1);
    }

    // The stub's report once it wrote one; the report is removed for the next run.
    std::string take_report() {
        // The stub renames the pid file into place last, so once it exists the report is complete
        // too.
        EXPECT_TRUE(eventually([&] { return access((dir_ / "pid").c_str(), F_OK) == 0; }));
        std::string report = read_file(dir_ / "report");
        // The stub hangs through exec, which keeps the process id, so this is also the id of the
        // sleep.
        pid_ = std::stoi(read_file(dir_ / "pid"));
        std::remove((dir_ / "report").c_str());
        // A pid file left behind would end the next wait at once, with the data of the previous
        // run.
        std::remove((dir_ / "pid").c_str());
        return report;
    }

    TempDir dir_;
    std::string old_path_;
    pid_t pid_ = 0;
    VirtualClock clock_;
};

TEST_F(SpawnOpener, StartsTheDesktopOpenerWithTheUrlAloneAndReapsIt) {
    // A shell would split this URL at the spaces and the ampersand and run the part in $().
    // Arriving as a single unchanged argument shows that none is involved.
    const std::string url = "https://quendle.com/docs?a=1&b=$(true) 'x'";
    EXPECT_EQ(spawn_opener(url, /*wait=*/true, clock_), (OpenOutcome{QN_OPEN_OPENED, 0}));
    EXPECT_EQ(take_report(), "argc=1\narg=" + url + "\nstdin=/dev/null\nfd47=closed\n");
    EXPECT_TRUE(eventually([&] { return reaped(pid_); }));

    // The second field carries the opener's exit status here. When the opener cannot be started,
    // it carries the errno value.
    EXPECT_EQ(spawn_opener("https://quendle.com/exit-3", true, clock_),
              (OpenOutcome{QN_OPEN_FAILED, 3}));
    // Called for its side effect: it updates pid_, without which the next line would check the
    // previous child.
    take_report();
    EXPECT_TRUE(eventually([&] { return reaped(pid_); }));

    const std::size_t timers = clock_.pending_timers();
    EXPECT_EQ(spawn_opener("https://quendle.com/x", /*wait=*/false, clock_),
              (OpenOutcome{QN_OPEN_OPENED, 0}));
    take_report();
    EXPECT_TRUE(eventually([&] { return reaped(pid_); })) << "a caller that did not wait";
    EXPECT_EQ(clock_.pending_timers(), timers) << "a caller that does not wait sets no limit";
}

TEST_F(SpawnOpener, AnOpenerStillRunningAfterFiveSecondsHasOpened) {
    // With wait set, the call blocks until the opener exits or the limit passes, and only this
    // thread can advance the clock.
    auto outcome = std::async(std::launch::async, [&] {
        return spawn_opener("https://quendle.com/hang", /*wait=*/true, clock_);
    });
    take_report();
    // The timer must exist before time moves. If it were set after the advance, its five seconds
    // would start later and the steps below would not reach them.
    ASSERT_TRUE(eventually([&] { return clock_.pending_timers() == 1; }));
    // 4999 ms leaves the timer pending, and one more makes exactly five seconds.
    clock_.advance(std::chrono::milliseconds(4'999));
    EXPECT_EQ(clock_.pending_timers(), 1u);
    clock_.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(outcome.get(), (OpenOutcome{QN_OPEN_OPENED, 0}));

    EXPECT_FALSE(reaped(pid_)) << "it still runs";
    // Reaching the limit does not kill the opener, so the test does. That it is then reaped shows
    // that something still waits for the child after spawn_opener has returned.
    ASSERT_EQ(kill(pid_, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return reaped(pid_); }));
}

TEST_F(SpawnOpener, AnOpenerThatIsNotThereCannotStart) {
    EXPECT_EQ(spawn_opener("https://quendle.com/", true, clock_, "quendle-no-such-opener"),
              (OpenOutcome{QN_OPEN_NOT_STARTED, ENOENT}));
}

}  // namespace
}  // namespace quendle::qn
