// A dictation process that dies before the main page saves its result: it
// records one unfinished dictation for the account given, prints its producer
// id and revision as one line, and waits to be killed.
//
//   pending_result_writer <data directory> <local scope id> <result id>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "dictation_state/delivery.h"
#include "shell/headless/headless_app.h"

using namespace quendle;
using namespace quendle::dictation_state;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string directory = argv[1];
    const std::string scope = argv[2];
    ResultsContext ctx;
    ctx.directory = [&](shell::App&) -> Result<std::string, std::string> { return directory; };
    ctx.server_id = [] { return std::string("tamselflow"); };
    ctx.debug = true;
    // No windows: nothing is announced, the file is what matters.
    shell::headless::HeadlessApp app{shell::Hooks{}};

    const std::uint64_t epoch = ctx.epoch->get();
    if (!ctx.pending->lock()->reserve(scope, 1, epoch)) return 3;
    dictation_state::NativeUpdate update;
    update.result_id = argv[3];
    update.transcript = "kept through a crash";
    update.output = "Kept through a crash.";
    if (!record_pending(app, {scope, "tamselflow", epoch}, 1, RecordingMode::dictation, 2000, "en",
                        Phase::transcribing, update, ctx)) {
        return 4;
    }
    const PendingResult recorded = ctx.pending->lock()->pending_for(scope).front();
    std::printf("%s %llu\n", recorded.producer_id.c_str(),
                static_cast<unsigned long long>(recorded.revision));
    std::fflush(stdout);
    for (;;) ::pause();
}
