#pragma once
// A serial queue on one named thread: every call of the recorder runs on it,
// one at a time, while its caller waits.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quendle::qn {

class SerialQueue {
  public:
    explicit SerialQueue(std::string name) : name_(std::move(name)) {}
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Runs `work` on the queue and waits for it. The thread starts on first
    // use; where no thread can be started, work runs on the caller's thread,
    // still one at a time.
    void run_sync(const std::function<void()>& work);
    // The calling thread is the queue's: a synchronous call from here would
    // wait for itself.
    bool on_queue();

  private:
    void serve();

    const std::string name_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> work_;
    bool started_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::thread::id id_;
    std::mutex inline_mu_;  // orders work run on callers' threads
};

}  // namespace quendle::qn
