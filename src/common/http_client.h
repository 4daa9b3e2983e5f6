#pragma once
// The one HTTPS client of the process, on libcurl: https only, no redirects,
// 15 s to connect, 60 s per request, bodies read under a cap. Many threads send
// through it at once; each request borrows an easy handle from a pool, so a run
// of requests to one origin keeps reusing the same connection.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quendle {

inline constexpr std::size_t kMaxResponseBody = 1'048'576;
inline constexpr std::chrono::milliseconds kConnectTimeLimit{15'000};
inline constexpr std::chrono::milliseconds kRequestTimeLimit{60'000};

struct HttpClientOptions {
    // libcurl connect-to entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT":
    // the URL, the Host header and the certificate check stay those of the URL,
    // only the connection goes elsewhere. Empty in production; tests use it to
    // reach a stand-in service on loopback.
    std::vector<std::string> connect_to;
    // PEM certificates trusted in addition to the default trust store.
    std::string extra_ca_pem;
};

// A client of the maker's hosts as the process is configured: a debug build's
// QUENDLE_CONNECT_TO and QUENDLE_EXTRA_CA_FILE (common/network_config.h),
// nothing otherwise.
HttpClientOptions network_client_options();

struct HttpHeader {
    std::string name;
    std::string value;
};

// One part of a multipart/form-data body: a text field, or a file with its
// file name and MIME type.
struct HttpFormPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;
    std::optional<std::string> mime_type;

    static HttpFormPart text(std::string name, std::string value);
    // Nothing when the MIME type is not "type/subtype" (RFC 9110 tokens, with
    // optional "; name=value" parameters): libcurl would send it unchecked.
    static std::optional<HttpFormPart> file(std::string name, std::string bytes,
                                            std::string file_name, std::string mime_type);
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    // A multipart/form-data body, parts in this order, sent instead of `body`
    // with libcurl's own content type and boundary.
    std::optional<std::vector<HttpFormPart>> form;
    // A shorter limit for this request; the client's 60 s apply otherwise.
    std::optional<std::chrono::milliseconds> timeout;
};

// POST of a JSON body that expects a JSON answer.
HttpRequest json_post_request(std::string url, std::string body);

// How an answer's body was read.
enum class BodyRead {
    complete,
    over_limit,  // more than the limit arrived; reading stopped one byte past it
    failed,      // the transfer broke after the headers (reset, time limit, bad framing)
    skipped,     // the caller chose not to read it
};

struct HttpAnswer {
    std::uint16_t status = 0;
    // Header names in lower case, values without surrounding blanks, in arrival order.
    std::vector<HttpHeader> headers;
    // At most the limit plus one byte.
    std::string body;
    BodyRead body_read = BodyRead::complete;

    // The first header of that name (any case), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// Ends a request from another thread at once, where it waits (connecting, on
// a silent server), not at libcurl's next progress report: send() drops the
// transfer, closes its connection and fails with `abandoned` set. A signal
// raised before the request starts ends it as it starts. One signal serves
// one request.
class AbandonSignal {
  public:
    AbandonSignal() = default;
    AbandonSignal(const AbandonSignal&) = delete;
    AbandonSignal& operator=(const AbandonSignal&) = delete;

    void abandon();
    bool abandoned() const;

  private:
    friend struct AbandonableTransfer;
    // False when the signal was already raised; the transfer must not start.
    bool attach(void* multi);
    void detach();

    std::mutex mu_;
    std::atomic<bool> abandoned_{false};
    void* waiting_ = nullptr;  // the libcurl multi handle of the transfer in flight
};

struct SendOptions {
    std::size_t body_limit = kMaxResponseBody;
    // Asked once the final status is in; true leaves the body unread.
    std::function<bool(std::uint16_t status)> skip_body;
    // The same question with the status and every header at hand (a declared
    // length, say); the body is still empty.
    std::function<bool(const HttpAnswer& head)> skip_body_after_headers;
    // Lets another thread end the request at once (see AbandonSignal).
    AbandonSignal* abandon = nullptr;
};

// Nothing was answered: connection, TLS, https-only refusal or time limit
// before the headers. The reason is libcurl's text, for debug lines only.
struct SendFailure {
    std::string reason;
    bool abandoned = false;  // ended by its AbandonSignal
};

// Scheme and host in lower case and the port (the scheme's default when none
// is written) of a URL, read by the same parser that sends it, so a check of
// where a request goes cannot disagree with where it goes. Nothing when that
// parser refuses the URL.
struct UrlOrigin {
    std::string scheme;
    std::string host;
    std::string port;
    bool user_info = false;  // a user name or password before the host
};
std::optional<UrlOrigin> url_origin(const std::string& url);

class HttpClient {
  public:
    static Result<std::unique_ptr<HttpClient>, std::string> create(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Blocks until the answer is in (headers and body) or a limit passes.
    Result<HttpAnswer, SendFailure> send(const HttpRequest& request,
                                         const SendOptions& options = {});

  private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quendle
