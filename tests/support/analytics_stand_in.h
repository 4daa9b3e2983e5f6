#pragma once
// The analytics vendor's batch capture endpoint as tests see it: an
// HttpsStandIn for both ingestion hosts whose "/batch/" answers 200 unless a
// test scripts another answer (status, "retry-after", delay, hold, close).
// Every upload is logged; batches() reads the logged bodies back.

#include <optional>
#include <string>
#include <vector>

#include "support/https_stand_in.h"

namespace quendle::testing {

inline constexpr char kBatchPath[] = "/batch/";

// One upload as the endpoint received it.
struct ReceivedBatch {
    std::string host;  // the Host header
    std::string api_key;
    std::vector<Json> envelopes;  // in the order sent
    std::string body;             // exactly as sent
};

class AnalyticsStandIn : public HttpsStandIn {
  public:
    AnalyticsStandIn();
    // An answer with the status and, when given, a "retry-after" value
    // written as it stands (blanks included).
    static StandInResponse answer(unsigned status,
                                  std::optional<std::string> retry_after = std::nullopt);
    std::vector<ReceivedBatch> batches() const;
    // The event names of every envelope received, in order.
    std::vector<std::string> events() const;
};

}  // namespace quendle::testing
