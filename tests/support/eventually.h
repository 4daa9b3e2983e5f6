#pragma once
// Waits for something another thread does. The limit only turns a hang into
// a failure; it is never a wait the application specifies.

#include <chrono>
#include <functional>
#include <thread>

namespace quendle::testing {

inline bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace quendle::testing
