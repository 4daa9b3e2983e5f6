#pragma once
// A value that is only reached while its mutex is held. Process-wide state
// that callers use for several steps under one hold (the dictation state, the
// pending results) lives in one of these.

#include <mutex>
#include <utility>

namespace quendle {

template <class T>
class Guarded {
  public:
    template <class... A>
    explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}

    // The value together with the held lock; the lock ends with the handle.
    class Lock {
      public:
        T& operator*() { return value_; }
        T* operator->() { return &value_; }

      private:
        friend class Guarded;
        Lock(std::mutex& mu, T& value) : lock_(mu), value_(value) {}
        std::unique_lock<std::mutex> lock_;
        T& value_;
    };

    Lock lock() { return Lock(mu_, value_); }

    // Runs `f` on the value under one hold and returns what it returns.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard hold(mu_);
        return std::forward<F>(f)(value_);
    }

  private:
    std::mutex mu_;
    T value_;
};

}  // namespace quendle
