#include "analytics/service/service.h"

namespace quendle::analytics::service {

void AnalyticsService::run_flush_loop() {
    while (!stopped_) {
        flush_pass();
        wake_.wait_for(kFlushInterval, seams_.scheduler);
    }
}

void AnalyticsService::flush_pass() {
    std::vector<queue::Envelope> batch;
    const std::uint64_t generation = state_.with([&](State& s) {
        s.queue.prune(now_ms());
        if (s.enabled && config_) {
            batch = s.flush_requested ? s.queue.flush_batch(monotonic_ms())
                                      : s.queue.due_batch(monotonic_ms());
        }
        return s.generation;
    });
    if (batch.empty()) return;

    const std::optional<transport::SendOutcome> outcome = upload(batch);

    state_.with([&](State& s) {
        // The preference changed while the batch was out: a switch-off has
        // emptied the queue, and what was sent under the old choice counts for nothing.
        if (s.generation != generation || !s.enabled) return;
        if (outcome) {
            if (const auto* retry = std::get_if<transport::RetryAfter>(&*outcome)) {
                s.queue.retry(monotonic_ms(), retry->delay_ms);
            } else {
                // Sent, or Rejected: a refused batch is dropped, never sent again.
                std::vector<std::string> uuids;
                uuids.reserve(batch.size());
                for (const auto& e : batch) uuids.push_back(e.uuid);
                s.queue.ack(uuids);
            }
        }
        (void)persist(s);
    });
}

std::optional<transport::SendOutcome> AnalyticsService::upload(
    const std::vector<queue::Envelope>& batch) {
    AbandonSignal abandon;
    // A cancel remembered from a switch-off while nothing was in flight
    // abandons this upload before it starts.
    if (!cancel_.listen([&abandon] { abandon.abandon(); })) return std::nullopt;
    std::optional<transport::SendOutcome> outcome = seams_.upload(*config_, batch, abandon);
    // A cancel that came after the answer did not abandon anything: it stays
    // remembered for the next upload, as if it had found no upload running.
    if (cancel_.unlisten() && outcome) cancel_.notify();
    return outcome;
}

}  // namespace quendle::analytics::service
