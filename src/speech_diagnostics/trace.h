#pragma once
// A traced operation in the speech diagnostics log: "started", one line per
// stage with the time since the previous stage and since the start, then
// "completed", or "aborted" when it ends unfinished. Used by one thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/time.h"

namespace quendle::speech_diagnostics {

// Whole milliseconds from `from` to `to`, never negative.
std::uint64_t elapsed_ms(std::uint64_t from, std::uint64_t to);

class Trace {
  public:
    // Writes "started" {"channel"}.
    Trace(std::string id, std::string channel, Clock& clock = system_clock());
    // Unfinished: writes "aborted" {"channel", "last_stage", "stage_ms", "total_ms"}.
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Writes the stage {"channel", "metrics", "stage_ms", "total_ms"}.
    void mark(std::string_view stage, SortedJson metrics);
    // Marks "completed"; nothing more is written.
    void finish(SortedJson metrics);

  private:
    std::string id_;
    std::string channel_;
    Clock& clock_;
    std::uint64_t start_ms_;
    std::uint64_t last_ms_;
    std::string last_stage_ = "initializing";
    bool finished_ = false;
};

}  // namespace quendle::speech_diagnostics
