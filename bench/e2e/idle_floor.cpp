// The floor of the idle benchmark: a bare process whose threads do what an
// idle application's must at least do, wake up and go back to sleep: three
// threads sleeping 4, 8 and 16 ms in loops and one ticking every second.
// Runs until it is ended.

#include <chrono>
#include <thread>
#include <vector>

int main() {
    std::vector<std::thread> threads;
    for (int ms : {4, 8, 16, 1000}) {
        threads.emplace_back([ms] {
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        });
    }
    for (auto& t : threads) t.join();
}
