#pragma once
// The threads of a stand-in's connections, one per connection. Starting one
// first joins those that have finished, so a stand-in that serves for hours
// (the development service) holds only its live connections' threads.

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace quendle::testing {

class ConnectionThreads {
  public:
    ConnectionThreads() = default;
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;
    ~ConnectionThreads() { join_all(); }

    template <class Body>
    void start(Body body) {
        std::erase_if(threads_, [](Entry& e) {
            if (!e.done->load()) return false;
            e.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back({std::thread([body = std::move(body), done]() mutable {
                                body();
                                done->store(true);
                            }),
                            done});
    }

    void join_all() {
        for (auto& e : threads_) e.thread.join();
        threads_.clear();
    }

  private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Entry> threads_;
};

}  // namespace quendle::testing
