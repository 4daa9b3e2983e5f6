#pragma once
// The control channel's wire form: one JSON request per line, one JSON
// response per line.
//
//   request:  {"verb":"invoke","label":L,"command":C,"args":{...}}
//             {"verb":"events"|"window"|"listeners","label":L}
//   response: {"result":R}                       the application answered
//             {"fault":{"kind":K,"message":M}}   it could not: K is "bad_request",
//                                                "no_reply" or "timed_out"
//
// For "invoke", R is {"ok":REPLY} or {"error":ERROR}: exactly what the page
// would have received.

#include <chrono>
#include <string_view>

#include "common/json.h"
#include "sim/control.h"

namespace quendle::sim {

// Answers one request line (without its line feed). Never throws.
Json handle_request(Control& control, std::string_view line,
                    std::chrono::milliseconds invoke_timeout = kInvokeTimeout);

Json fault(std::string_view kind, std::string_view message);

}  // namespace quendle::sim
