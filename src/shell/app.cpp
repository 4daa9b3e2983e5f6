#include <future>

#include "shell/shell.h"

namespace quendle::shell {

void App::run_on_main_sync(std::function<void()> work) {
    if (on_main_thread()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    post_to_main([&] {
        work();
        done.set_value();
    });
    finished.wait();
}

}  // namespace quendle::shell
