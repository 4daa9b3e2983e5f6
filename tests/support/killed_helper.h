#pragma once
// A helper program that dies the way a crash would: it runs until it prints
// its first line (its sign that what must survive is on disk), then it is
// killed with SIGKILL.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quendle::testing {

struct KilledHelper {
    std::string first_line;  // empty when the helper printed nothing
    bool killed = false;     // ended by the SIGKILL, not on its own
};

inline KilledHelper run_until_first_line_then_kill(const std::vector<std::string>& argv) {
    KilledHelper outcome;
    int out[2];
    if (argv.empty() || ::pipe(out) != 0) return outcome;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') outcome.first_line.push_back(c);
    ::close(out[0]);
    if (pid < 0) return outcome;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return outcome;
}

}  // namespace quendle::testing
