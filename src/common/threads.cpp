/*
 * Gives threads a full name, kept per thread, and a shortened one at the OS, and starts detached
 * threads that name themselves before their job runs.
 */
#include "common/threads.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace quendle {
namespace {
thread_local std::string t_name;
}

std::string os_thread_name(std::string_view name) {
    // Linux allows 16 bytes including the terminating zero.
    std::size_t cut = std::min<std::size_t>(name.size(), 15);
    // Step back over continuation bytes so the cut never splits a character.
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string name) {
    pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
    t_name = std::move(name);
}

std::string current_thread_name() {
    return t_name;
}

Result<void, std::string> spawn_named_thread(std::string name, std::function<void()> job) {
    try {
        // The thread is detached and nobody joins it, so whatever job refers to must outlive the
        // job.
        std::thread([name = std::move(name), job = std::move(job)]() mutable {
            set_current_thread_name(std::move(name));
            job();
        }).detach();
    } catch (const std::system_error& e) {
        return make_err(std::string(e.what()));
    }
    return {};
}

}  // namespace quendle
