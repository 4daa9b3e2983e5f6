/*
 * Assembles the application context and runs that work on a separate thread while the caller
 * waits. A job record on the caller's stack takes the builder in and brings the result back;
 * without a usable result the process ends here, so callers need no error path.
 */
#include "config/context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "config/app_config.h"

namespace quendle::config {

Result<AppContext, std::string> build_application_context() {
    AppContext context{
        kIdentifier,         kProductName, kVersion, kUrlScheme, content_security_policy(false),
        main_window_config()};
    for (const char* page : {"/index.html", "/overlay.html"}) {
        // Decompresses the whole page and discards it, so damage shows at start-up and not when
        // the window first loads.
        if (!load_asset(page))
            return make_err(std::string("the embedded page ") + page + " is missing or damaged");
    }
    return context;
}

namespace {

constexpr int kStartupFailure = 101;
constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

struct StartupJob {
    const std::function<Result<AppContext, std::string>()>* build;
    std::optional<Result<AppContext, std::string>> result;
};

void* run_startup_job(void* arg) {
    auto* job = static_cast<StartupJob*>(arg);
    job->result.emplace((*job->build)());
    return nullptr;
}

[[noreturn]] void startup_failed(const char* what, const std::string& detail) {
    std::fprintf(stderr, "quendle: %s: %s\n", what, detail.c_str());
    std::fflush(nullptr);
    std::exit(kStartupFailure);
}

}  // namespace

AppContext build_context_on_startup_thread(
    const std::function<Result<AppContext, std::string>()>& build) {
    StartupJob job{&build, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStartupStack);
    pthread_t thread;
    // pthread_create returns its error number and does not set errno, so that value is what
    // strerror receives.
    const int created = pthread_create(&thread, &attr, run_startup_job, &job);
    pthread_attr_destroy(&attr);
    if (created != 0)
        startup_failed("failed to create the start-up thread", std::strerror(created));
    // The thread holds pointers to job and build, so it must have ended before the result is read
    // or this function returns.
    pthread_join(thread, nullptr);
    if (!job.result) startup_failed("building the application context failed", "no result");
    if (!*job.result)
        startup_failed("building the application context failed", job.result->error());
    return std::move(*job.result).value();
}

}  // namespace quendle::config
