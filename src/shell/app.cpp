/*
 * Default behaviour for shell backends: blocking hand-over to the main thread, refusal of page
 * scripts, and release callbacks run in reverse order of registration.
 */
#include <future>

#include "shell/shell.h"

namespace quendle::shell {

void App::run_on_main_sync(std::function<void()> work) {
    if (on_main_thread()) {
        // Posting and then waiting here would block the very thread that has to run the work.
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

PageScriptCancel App::run_page_script(const std::string&, const std::string&, PageScriptDone done) {
    done(PageScriptOutcome{PageScriptOutcome::Kind::refused, nullptr,
                           "this shell runs no page scripts"});
    return [] {};
}

void App::on_teardown(std::function<void()> release) {
    std::lock_guard lock(teardown_mu_);
    teardown_.push_back(std::move(release));
}

void App::run_teardown() {
    std::vector<std::function<void()>> releases;
    {
        std::lock_guard lock(teardown_mu_);
        // Emptying the list under the lock lets callbacks run unlocked, and a second call repeats
        // none.
        releases.swap(teardown_);
    }
    for (auto it = releases.rbegin(); it != releases.rend(); ++it) (*it)();
}

}  // namespace quendle::shell
