// Process entry: builds the context on a start-up thread with an 8 MiB stack,
// then hands the application to the GTK shell.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/lifecycle.h"
#include "shell/gtk/gtk_shell.h"

namespace {

constexpr int kStartupFailure = 101;

struct StartupJob {
    std::optional<quendle::Result<quendle::app::AppContext, std::string>> result;
};

void* build_context(void* arg) {
    auto* job = static_cast<StartupJob*>(arg);
    job->result.emplace(quendle::app::build_application_context());
    return nullptr;
}

int run(int argc, char** argv) {
    StartupJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, build_context, &job) != 0) {
        std::fputs("quendle: failed to create the start-up thread\n", stderr);
        std::exit(kStartupFailure);
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result) {
        std::fprintf(stderr, "quendle: building the application context failed: %s\n",
                     job.result ? job.result->error().c_str() : "no result");
        std::exit(kStartupFailure);
    }
    std::vector<std::string> args(argv, argv + argc);
    return quendle::shell::gtk::run(job.result->value(), quendle::app::application_hooks(), std::move(args));
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
