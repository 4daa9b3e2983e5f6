/*
 * Answers the batch path with status 200 by default and turns the logged requests back into
 * batches and event names. batches() parses the base class's log afresh on each call, and events()
 * flattens its result, so both reflect just the requests the log still keeps.
 */
#include "support/analytics_stand_in.h"

namespace quendle::testing {

AnalyticsStandIn::AnalyticsStandIn() : HttpsStandIn({"us.i.posthog.com", "eu.i.posthog.com"}) {
    handle(kBatchPath, [](const RecordedRequest&) { return answer(200); });
}

StandInResponse AnalyticsStandIn::answer(unsigned status, std::optional<std::string> retry_after) {
    StandInResponse r = StandInResponse::json(status, Json{{"status", "Ok"}});
    if (retry_after) r.headers.emplace_back("Retry-After", *retry_after);
    return r;
}

std::vector<ReceivedBatch> AnalyticsStandIn::batches() const {
    std::vector<ReceivedBatch> out;
    for (const auto& request : requests(kBatchPath)) {
        ReceivedBatch batch;
        batch.host = request.header("host").value_or("");
        batch.body = request.body;
        const Json body = request.json();
        // A body that is not a JSON object still yields an entry with its host and raw text, so
        // the number of batches equals the number of logged uploads.
        if (body.is_object()) {
            batch.api_key = body.value("api_key", "");
            if (auto it = body.find("batch"); it != body.end() && it->is_array()) {
                batch.envelopes.assign(it->begin(), it->end());
            }
        }
        out.push_back(std::move(batch));
    }
    return out;
}

std::vector<std::string> AnalyticsStandIn::events() const {
    std::vector<std::string> out;
    for (const auto& batch : batches()) {
        for (const auto& envelope : batch.envelopes) out.push_back(envelope.value("event", ""));
    }
    return out;
}

}  // namespace quendle::testing
