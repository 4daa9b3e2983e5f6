#pragma once
// A Spawner for tests: starts real named threads, remembers every name it was
// asked for, and refuses the names a test marks as failing.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/threads.h"
#include "common/time.h"

namespace quendle::testing {

class SpawnerDouble final : public Spawner {
  public:
    Result<void, std::string> spawn(std::string thread_name, std::function<void()> job) override {
        {
            std::lock_guard lock(mu_);
            asked_.push_back(thread_name);
            if (refused_.count(thread_name)) {
                return make_err(std::string("Resource temporarily unavailable"));
            }
        }
        return spawn_named_thread(std::move(thread_name), std::move(job));
    }

    void refuse(const std::string& thread_name) {
        std::lock_guard lock(mu_);
        refused_.insert(thread_name);
    }
    void allow(const std::string& thread_name) {
        std::lock_guard lock(mu_);
        refused_.erase(thread_name);
    }
    // Every name asked for, refused ones included, in order.
    std::vector<std::string> asked() {
        std::lock_guard lock(mu_);
        return asked_;
    }

  private:
    std::mutex mu_;
    std::set<std::string> refused_;
    std::vector<std::string> asked_;
};

}  // namespace quendle::testing
