#pragma once
// One polish request to the maker's service: sent once under the recording's
// owner, with its own time limit, and its answer checked before the text may
// replace what the user said.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "desktop_auth/authorized_request.h"
#include "polish/error.h"
#include "polish/style.h"

namespace quendle::polish {

inline constexpr std::chrono::milliseconds kPolishTimeLimit{15'000};
// The longest polished text accepted, in UTF-16 code units.
inline constexpr std::size_t kMaxPolishedUnits = 200'000;

// Who the request goes out for, built from the recording's owner and credentials.
struct RequestContext {
    std::string server_id;
    std::string local_scope_id;
    std::optional<std::string> account_id;
    // The access token of a legacy session record; none for a website session.
    std::optional<std::string> access_token;
    std::string base_url;
};

// The request with the 15 s limit.
Result<std::string, PolishError> request(const RequestContext& context, std::string_view text,
                                         std::string_view transcription_id, PolishStyle style);
// POST base + "/v1/text/polish" of {"style", "text", "transcription_id"},
// never resent after a 401. 2xx answers go through parse_response; a 401 is
// unauthorized and any other status server. A request error is
// account_changed, unauthorized (it invalidates the session), unknown
// ("invalid_response") or network, tested in that order.
Result<std::string, PolishError> request_with_timeout(const RequestContext& context,
                                                      std::string_view text,
                                                      std::string_view transcription_id,
                                                      PolishStyle style,
                                                      std::chrono::milliseconds limit);
// The request builder of one polish request.
desktop_auth::NativeRequestBuilder build_polish_request(std::string url, std::string body,
                                                        std::chrono::milliseconds limit);

// The trimmed string at "/data/text", when it is not empty and at most
// 200,000 UTF-16 code units long; unknown otherwise.
Result<std::string, PolishError> parse_response(std::string_view body);

}  // namespace quendle::polish
