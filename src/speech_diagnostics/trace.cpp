/*
 * Times one operation through its stages and hands each record to emit. The constructor starts the
 * clock, mark moves the stage boundary forward, and the destructor reports an abort unless finish
 * was reached.
 */
#include "speech_diagnostics/trace.h"

#include "speech_diagnostics/log.h"

namespace quendle::speech_diagnostics {

std::uint64_t elapsed_ms(std::uint64_t from, std::uint64_t to) {
    // The subtraction is unsigned: from 10 to 7 would wrap to a huge number, so it gives 0.
    return to > from ? to - from : 0;
}

Trace::Trace(std::string id, std::string channel, Clock& clock)
    : id_(std::move(id)), channel_(std::move(channel)), clock_(clock) {
    start_ms_ = last_ms_ = clock_.steady_ms();
    emit(id_, "started", SortedJson{{"channel", channel_}});
}

Trace::~Trace() {
    if (finished_) return;
    try {
        const std::uint64_t now = clock_.steady_ms();
        emit(id_, "aborted",
             SortedJson{{"channel", channel_},
                        {"last_stage", last_stage_},
                        {"stage_ms", elapsed_ms(last_ms_, now)},
                        {"total_ms", elapsed_ms(start_ms_, now)}});
    } catch (...) {
        // A destructor must not throw; the record is lost like any failed one.
    }
}

void Trace::mark(std::string_view stage, SortedJson metrics) {
    // Read before writing, so time spent in emit counts towards the next stage. With a start at
    // 1000 and marks at 1200 and 1500, stage_ms is 200 then 300 and total_ms 200 then 500.
    const std::uint64_t now = clock_.steady_ms();
    emit(id_, stage,
         SortedJson{{"channel", channel_},
                    {"metrics", std::move(metrics)},
                    {"stage_ms", elapsed_ms(last_ms_, now)},
                    {"total_ms", elapsed_ms(start_ms_, now)}});
    last_stage_ = std::string(stage);
    last_ms_ = now;
}

void Trace::finish(SortedJson metrics) {
    mark("completed", std::move(metrics));
    // Set last: if mark throws, the destructor still writes "aborted".
    finished_ = true;
}

}  // namespace quendle::speech_diagnostics
