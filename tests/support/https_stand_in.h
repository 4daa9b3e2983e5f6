#pragma once
// An HTTPS server on loopback that stands in for a remote service in tests.
//
// It presents a certificate for the production host names, issued by a CA made
// at test time, so the production code keeps its real URLs: the client reaches
// the server through its connect-to map ("host:443:127.0.0.1:port") and trusts
// ca_pem() as an extra root.
//
// Every request is answered by, in this order:
//   1. the first queued script of its path (script()), used once;
//   2. the handler of its path (handle());
//   3. the first handler whose pattern matches the whole path (handle_matching());
//   4. under a prefix given to answer_under(), 2 and 3 for the path without it;
//   5. 404 with an empty body.
// A hold (hold()) stops the next request of its path before it is answered,
// until the test releases it. Every request is logged with its headers and
// body before it is answered. Paths are compared without the query.
//
// Each connection is served on a thread of its own (HTTP/1.1, keep-alive), so
// a held request never holds up another one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http_client.h"
#include "common/json.h"

namespace quendle::testing {

struct RecordedRequest {
    std::string method;
    std::string target;                                        // as sent: path and query
    std::string path;                                          // without the query
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
    // The token of "Authorization: Bearer <token>", if any.
    std::optional<std::string> bearer() const;
    // The body as JSON (null when it is not JSON).
    Json json() const;
};

struct StandInResponse {
    enum class Close {
        none,
        before_answer,  // closes the connection without a byte of answer
        mid_body,       // sends the headers and half the body, then closes
    };
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Waited (real time) before answering; keep it short, for client time limits
    // that the test itself chose.
    std::chrono::milliseconds delay{0};
    Close close = Close::none;
    // No Content-Length: the body ends where the server closes the connection.
    bool unframed = false;

    // The status with the body as it is, no content type.
    static StandInResponse raw(unsigned status, std::string body = "");
    static StandInResponse json(unsigned status, const Json& body);
    // 200 {"data": payload}
    static StandInResponse data(const Json& payload);
    // {"error": {"code": code, "message": message}} with the status.
    static StandInResponse error(unsigned status, const std::string& code,
                                 const std::string& message = "");
};

using StandInHandler = std::function<StandInResponse(const RecordedRequest&)>;
// Told of every request once it has been answered: its status (0 when the
// connection was closed without an answer) and how long the answer took.
using AnswerObserver =
    std::function<void(const RecordedRequest&, unsigned status, std::chrono::milliseconds took)>;

// Tells `observer`, when there is one, of an answer that started at `started`.
void report_answer(const AnswerObserver& observer, const RecordedRequest& request, unsigned status,
                   std::chrono::steady_clock::time_point started);

// The status line and headers of an answer (Content-Length added unless the
// answer is unframed or brings its own; "Connection: close" unless kept alive).
std::string format_answer_head(const StandInResponse& response, bool keep_alive);

// Stops one request before it is answered.
class Hold {
  public:
    // True once the held request has arrived (bounded wait).
    bool wait_arrived(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Lets the held request be answered.
    void release();

  private:
    friend class HttpsStandIn;
    void arrive_and_wait();

    std::mutex mu_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool released_ = false;
};

class HttpsStandIn {
  public:
    // The server answers for these host names (the first is the certificate's subject).
    explicit HttpsStandIn(std::vector<std::string> host_names);
    virtual ~HttpsStandIn();
    HttpsStandIn(const HttpsStandIn&) = delete;
    HttpsStandIn& operator=(const HttpsStandIn&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& ca_pem() const { return ca_pem_; }
    // "host:443:127.0.0.1:port" for every host name.
    std::vector<std::string> connect_to() const;
    // The client options that reach this server with the production URLs.
    HttpClientOptions client_options() const;

    void script(const std::string& path, StandInResponse response);
    void handle(const std::string& path, StandInHandler handler);
    // For paths that carry ids: an ECMAScript regular expression over the path.
    void handle_matching(const std::string& pattern, StandInHandler handler);
    std::shared_ptr<Hold> hold(const std::string& path);
    // A path made of `prefix` and a path starting with `paths` ("/quendle" and
    // "/v1/") is also answered by the handlers of the path without the prefix,
    // which see the request without it. Scripts and holds stay per path as sent.
    void answer_under(const std::string& prefix, const std::string& paths);
    // Forgets every script not used yet.
    void clear_scripts();
    // Set before the first request.
    void observe_answers(AnswerObserver observer);

    // The newest requests, oldest first: at most kKeptRequests of them, and
    // at most kKeptRequestBytes of their targets, headers and bodies (the
    // newest is kept whatever its size). A stand-in that serves for hours
    // keeps a bounded log.
    static constexpr std::size_t kKeptRequests = 1000;
    static constexpr std::size_t kKeptRequestBytes = 64u << 20;
    // Smaller bounds for the log, set before the first request.
    void bound_log(std::size_t requests, std::size_t bytes);
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    // Bounded wait until `count` requests of the path have arrived.
    bool wait_for_requests(const std::string& path, std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::size_t connections() const;
    std::size_t tls_handshakes() const;

  private:
    struct Server;
    StandInResponse answer(const RecordedRequest& request);
    // The handler of the path or of the first pattern it matches; under mu_.
    StandInHandler handler_of(const std::string& path) const;
    void observe(const RecordedRequest& request, unsigned status,
                 std::chrono::steady_clock::time_point started) const;

    std::vector<std::string> host_names_;
    std::string ca_pem_;
    std::uint16_t port_ = 0;

    mutable std::mutex mu_;
    std::condition_variable logged_;
    std::vector<RecordedRequest> log_;
    std::size_t log_bytes_ = 0;
    std::size_t kept_requests_ = kKeptRequests;
    std::size_t kept_bytes_ = kKeptRequestBytes;
    std::map<std::string, std::vector<StandInResponse>> scripts_;
    std::map<std::string, StandInHandler> handlers_;
    std::vector<std::pair<std::regex, StandInHandler>> pattern_handlers_;
    std::vector<std::pair<std::string, std::string>> prefixes_;  // (prefix, paths)
    std::map<std::string, std::vector<std::shared_ptr<Hold>>> holds_;
    std::vector<std::shared_ptr<Hold>> all_holds_;
    AnswerObserver observer_;
    std::size_t connections_ = 0;
    std::size_t handshakes_ = 0;
    bool stopping_ = false;

    std::unique_ptr<Server> server_;
};

}  // namespace quendle::testing
