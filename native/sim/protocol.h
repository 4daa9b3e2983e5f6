#pragma once
// The control channel's wire form: one JSON request per line, one JSON
// response per line.
//
//   request:  {"verb":"invoke","label":L,"command":C,"args":{...}}
//             {"verb":"events","label":L,"event":E}    (E null or absent: every event)
//             {"verb":"window"|"listeners","label":L}
//             {"verb":"resize","label":L,"width":W,"height":H}
//             {"verb":"gate"}
//             {"verb":"page","label":L,"script":S}
//             {"verb":"set_frontmost","bundleId":B}
//             {"verb":"set_field","field":{...}}      (see Control::set_field)
//             {"verb":"field"|"pasteboard"}
//             {"verb":"set_pasteboard","text":T}      (T null or absent: clear)
//             {"verb":"opened"}
//             {"verb":"permission","name":N,"state":S}  (S null or absent: read)
//             {"verb":"key","action":"down"|"up"|"tap","key":K}
//             {"verb":"displays","displays":[...]}    (absent: read them)
//             {"verb":"pointer","x":X,"y":Y}          (absent: read it)
//             {"verb":"audio_route","side":S,"name":N,"bluetooth":B}  (S absent: read)
//             {"verb":"notice"}
//             {"verb":"mic_play","path":P}            (P absolute)
//             {"verb":"mic_stop"}
//             {"verb":"mic_device","name":N}          (N null: no device)
//   A label that names no window of the application is refused.
//   response: {"result":R}                       the application answered
//             {"fault":{"kind":K,"message":M}}   it could not: K is "bad_request",
//                                                "refused", "no_reply" or "timed_out"
//
// No verb grants authorization: through this channel the application is as
// signed in as its pages made it.
//
// For "invoke", R is {"ok":REPLY} or {"error":ERROR}: exactly what the page
// would have received. For "page", R is {"ok":VALUE} (what the script
// returned, undefined as null) or {"error":TEXT} (what it threw, as the web
// view words it); no such window or page is "refused", a page that never
// answers "timed_out".

#include <chrono>
#include <functional>
#include <string_view>

#include "common/json.h"
#include "sim/control.h"

namespace quendle::sim {

// Writes one response line; false when it could not be written.
using Answer = std::function<bool(const Json& response)>;

// Answers one request line (without its line feed) through `answer`, exactly
// once, and returns what `answer` returned. Never throws.
bool handle_request(Control& control, std::string_view line, const Answer& answer,
                    std::chrono::milliseconds invoke_timeout = kInvokeTimeout);

Json fault(std::string_view kind, std::string_view message);

}  // namespace quendle::sim
