#include "system/spawn_opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/debug_log.h"
#include "common/threads.h"
#include "quendle/native/qn_system.h"

extern char** environ;

namespace quendle::qn {
namespace {

// One child as its reaper and its waiting caller share it.
struct Child {
    std::mutex mu;
    std::condition_variable changed;
    bool exited = false;
    bool wait_over = false;
    int status = 0;
};

class SpawnSetup {
  public:
    SpawnSetup()
        : actions_ok_(posix_spawn_file_actions_init(&actions_) == 0),
          attributes_ok_(posix_spawnattr_init(&attributes_) == 0) {}
    ~SpawnSetup() {
        if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
        if (attributes_ok_) posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0, or the error number of the step that failed.
    int prepare() {
        if (!actions_ok_ || !attributes_ok_) return ENOMEM;
        // The opener gets nothing of ours to read from or hold open: our
        // sockets, lock files and pipes stay ours even while it lingers.
        if (int e = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0))
            return e;
        if (int e = posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return e;
        // Signal state is ours, not the opener's: it starts with nothing
        // blocked and every signal at its default action.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        if (int e = posix_spawnattr_setsigmask(&attributes_, &none)) return e;
        if (int e = posix_spawnattr_setsigdefault(&attributes_, &all)) return e;
        return posix_spawnattr_setflags(&attributes_,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    bool actions_ok_;
    bool attributes_ok_;
};

void reap(pid_t pid, const std::shared_ptr<Child>& child) {
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    {
        std::lock_guard lock(child->mu);
        child->exited = true;
        child->status = done == pid ? status : 0;
    }
    child->changed.notify_all();
}

std::int32_t exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Killed by a signal: the shell's convention, never 0.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

OpenOutcome spawn_opener(const std::string& url, bool wait, Scheduler& scheduler,
                         const std::string& program) {
    SpawnSetup setup;
    if (int e = setup.prepare()) return {QN_OPEN_NOT_STARTED, e};
    std::string program_arg = program;
    std::string url_arg = url;
    char* argv[] = {program_arg.data(), url_arg.data(), nullptr};
    pid_t pid = 0;
    if (int e = posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(), argv,
                             environ)) {
        return {QN_OPEN_NOT_STARTED, e};
    }

    auto child = std::make_shared<Child>();
    if (!spawn_named_thread("quendle-open-reaper", [pid, child] { reap(pid, child); })) {
        // Without a thread of its own the child is left unreaped rather than
        // holding up the caller past the limit.
        debug_log("open: no reaper thread for pid " + std::to_string(pid));
        return {QN_OPEN_OPENED, 0};
    }
    if (!wait) return {QN_OPEN_OPENED, 0};

    try {
        scheduler.schedule("quendle-open-wait", kOpenerWaitLimit, [child] {
            {
                std::lock_guard lock(child->mu);
                child->wait_over = true;
            }
            child->changed.notify_all();
        });
    } catch (const std::exception&) {
        // No timer, no bounded wait: the opener started, which is all a
        // caller that cannot wait learns.
        return {QN_OPEN_OPENED, 0};
    }
    std::unique_lock lock(child->mu);
    child->changed.wait(lock, [&] { return child->exited || child->wait_over; });
    if (!child->exited) return {QN_OPEN_OPENED, 0};
    const std::int32_t code = exit_code(child->status);
    if (code == 0) return {QN_OPEN_OPENED, 0};
    return {QN_OPEN_FAILED, code};
}

}  // namespace quendle::qn
