#pragma once
// Failing comparisons of results print their JSON rather than raw bytes.

#include <ostream>

#include "dictation_state/pending_result.h"

namespace quendle::dictation_state {

inline void PrintTo(const PendingResult& r, std::ostream* os) {
    *os << dump_json(r.to_json());
}

}  // namespace quendle::dictation_state
