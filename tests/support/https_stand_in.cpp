/*
 * Serves HTTPS on a loopback port with one accept thread and one thread per connection. Each
 * request is logged, may park on a hold, and is then answered by the next script for its path,
 * else by a handler, else with 404. The connection thread applies the answer's delay and close
 * mode, writes it and reports it to the observer. mu_ guards the log, scripts, handlers and
 * counters, while server_->mu guards the live sockets and the accept loop's stop flag. The
 * destructor wakes waiting threads before joining them.
 */
#include "support/https_stand_in.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <set>
#include <thread>

#include "common/encoding.h"
#include "support/connection_threads.h"
#include "support/loopback_tls.h"

namespace quendle::testing {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::string format_answer_head(const StandInResponse& r, bool keep_alive) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                      std::string(http::obsolete_reason(static_cast<http::status>(r.status))) +
                      "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : r.headers) {
        // A scripted Content-Length in any letter case replaces the computed one, so a test can
        // announce a length that differs from the body.
        has_length = has_length || to_lower_ascii(name) == "content-length";
        out += name + ": " + value + "\r\n";
    }
    if (!has_length && !r.unframed)
        out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    // Without a computed length the end of the connection marks the end of the body, so an
    // unframed answer announces the close even to a keep-alive client.
    if (!keep_alive || r.unframed) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

namespace {

// What a logged request holds, near enough to bound the log by.
std::size_t logged_size(const RecordedRequest& request) {
    std::size_t size = request.target.size() + request.body.size();
    for (const auto& [name, value] : request.headers) size += name.size() + value.size();
    return size;
}

}  // namespace

void report_answer(const AnswerObserver& observer, const RecordedRequest& request, unsigned status,
                   std::chrono::steady_clock::time_point started) {
    if (!observer) return;
    observer(request, status,
             std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - started));
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // Logged names are already in lower case, so just the wanted name is converted. With repeated
    // headers the first value is returned.
    const std::string wanted = to_lower_ascii(name);
    for (const auto& [n, v] : headers) {
        if (n == wanted) return v;
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::bearer() const {
    auto value = header("authorization");
    // The scheme is matched with its exact case and one blank, seven characters in all: "Bearer
    // abc" gives "abc", while "bearer abc" gives nothing.
    if (!value || value->rfind("Bearer ", 0) != 0) return std::nullopt;
    return value->substr(7);
}

Json RecordedRequest::json() const {
    auto parsed = parse_json(body);
    // An unparsable body becomes JSON null, so callers can check the type without handling an
    // error.
    return parsed ? parsed.value() : Json(nullptr);
}

StandInResponse StandInResponse::raw(unsigned status, std::string body) {
    StandInResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

StandInResponse StandInResponse::json(unsigned status, const Json& body) {
    StandInResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = dump_json(body);
    return r;
}

StandInResponse StandInResponse::data(const Json& payload) {
    return json(200, Json{{"data", payload}});
}

StandInResponse StandInResponse::error(unsigned status, const std::string& code,
                                       const std::string& message) {
    Json error = {{"code", code}};
    if (!message.empty()) error["message"] = message;
    return json(status, Json{{"error", error}});
}

bool Hold::wait_arrived(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // The arrival flag stays set, so a call made after the request arrived returns true at once.
    return changed_.wait_for(lock, timeout, [this] { return arrived_; });
}

void Hold::release() {
    {
        std::lock_guard lock(mu_);
        // The flag is set under the mutex so that a waiter cannot miss the change between its
        // check and its sleep. It also stays set, so a hold released early does not stop the
        // request that reaches it later.
        released_ = true;
    }
    changed_.notify_all();
}

void Hold::arrive_and_wait() {
    std::unique_lock lock(mu_);
    arrived_ = true;
    // Tells wait_arrived() that the request is here. Both directions share one condition variable,
    // hence notify_all.
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
}

// The sockets and threads. Blocking calls are unblocked at shutdown by
// shutting the descriptors down from the destructor's thread.
struct HttpsStandIn::Server {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread accept_thread;
    std::mutex mu;
    ConnectionThreads connection_threads;
    std::set<int> live_sockets;
    bool stopping = false;
};

HttpsStandIn::HttpsStandIn(std::vector<std::string> host_names)
    : host_names_(std::move(host_names)), server_(std::make_unique<Server>()) {
    const auto listener = listen_on_loopback(server_->tls, server_->acceptor, host_names_);
    ca_pem_ = listener.ca_pem;
    port_ = listener.port;

    // The thread starts last, after the listener, port and certificate are in place.
    server_->accept_thread = std::thread([this] {
        for (;;) {
            tcp::socket socket(server_->io);
            boost::system::error_code ec;
            server_->acceptor.accept(socket, ec);
            // Taken before the stop flag is read, so a new socket is either registered in time for
            // the destructor to shut it down or dropped here. mu_ is locked inside this mutex
            // below, so code holding mu_ must not take this one.
            std::lock_guard lock(server_->mu);
            if (server_->stopping) return;
            if (ec) continue;
            {
                std::lock_guard counts(mu_);
                ++connections_;
            }
            const int fd = socket.native_handle();
            server_->live_sockets.insert(fd);
            // start() joins finished threads while server_->mu is held. That cannot deadlock,
            // because a thread counts as finished only after its body has returned and given up
            // this mutex.
            server_->connection_threads.start([this, fd, s = std::move(socket)]() mutable {
                asio::ssl::stream<tcp::socket> stream(std::move(s), server_->tls);
                boost::system::error_code ec;
                stream.handshake(asio::ssl::stream_base::server, ec);
                if (!ec) {
                    {
                        std::lock_guard counts(mu_);
                        ++handshakes_;
                    }
                    // Kept outside the loop because a read may take in bytes of the next request
                    // on the same connection.
                    boost::beast::flat_buffer buffer;
                    for (;;) {
                        http::request_parser<http::string_body> parser;
                        parser.body_limit(64u << 20);
                        http::read(stream, buffer, parser, ec);
                        if (ec) break;
                        const auto& req = parser.get();
                        RecordedRequest record;
                        record.method = std::string(req.method_string());
                        record.target = std::string(req.target());
                        // The path drops the query, so "/a?x=1" is logged and looked up as "/a";
                        // without a question mark the whole target is kept.
                        record.path = record.target.substr(0, record.target.find('?'));
                        for (const auto& field : req) {
                            record.headers.emplace_back(to_lower_ascii(field.name_string()),
                                                        std::string(field.value()));
                        }
                        record.body = req.body();
                        const bool keep_alive = req.keep_alive();
                        // The clock starts before answer(), so the observed duration includes
                        // holds, the handler, the delay and the write.
                        const auto started = std::chrono::steady_clock::now();
                        StandInResponse response = answer(record);
                        if (response.delay.count() > 0) {
                            std::unique_lock lock(mu_);
                            // Each newly logged request also notifies this variable, but the
                            // predicate lets only shutdown cut the delay short.
                            logged_.wait_for(lock, response.delay, [this] { return stopping_; });
                        }
                        if (response.close == StandInResponse::Close::before_answer) {
                            // Status 0 tells the observer that no answer was sent.
                            observe(record, 0, started);
                            break;
                        }
                        std::string bytes = format_answer_head(response, keep_alive);
                        // The head still announces the full length, so the client can tell the
                        // body was cut: a 10-byte body is announced as 10 and ends after 5.
                        bytes += response.close == StandInResponse::Close::mid_body
                                     ? response.body.substr(0, response.body.size() / 2)
                                     : response.body;
                        asio::write(stream, asio::buffer(bytes), ec);
                        observe(record, response.status, started);
                        if (!ec && response.unframed) {
                            // The end of an unframed body is a clean TLS close,
                            // not a cut connection: send close_notify.
                            (void)SSL_shutdown(stream.native_handle());
                        }
                        if (ec || !keep_alive || response.unframed ||
                            response.close != StandInResponse::Close::none)
                            break;
                    }
                }
                // The descriptor leaves the set while the stream still has it open. Once closed,
                // its number could be reused, and the destructor would shut down an unrelated
                // socket.
                std::lock_guard lock(server_->mu);
                server_->live_sockets.erase(fd);
                ::shutdown(fd, SHUT_RDWR);
            });
        }
    });
}

HttpsStandIn::~HttpsStandIn() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        // all_holds_ also contains holds a request has already taken out of holds_, so parked
        // connection threads are released too.
        for (auto& hold : all_holds_) hold->release();
    }
    logged_.notify_all();
    {
        std::lock_guard lock(server_->mu);
        server_->stopping = true;
        ::shutdown(server_->acceptor.native_handle(), SHUT_RDWR);
        // Shutting the sockets down makes blocked handshakes, reads and writes return, without
        // which the joins below could wait forever.
        for (int fd : server_->live_sockets) ::shutdown(fd, SHUT_RDWR);
    }
    server_->accept_thread.join();
    // No new connection thread starts once the accept thread is gone.
    server_->connection_threads.join_all();
}

std::vector<std::string> HttpsStandIn::connect_to() const {
    std::vector<std::string> out;
    for (const auto& host : host_names_)
        out.push_back(host + ":443:127.0.0.1:" + std::to_string(port_));
    return out;
}

HttpClientOptions HttpsStandIn::client_options() const {
    HttpClientOptions options;
    options.connect_to = connect_to();
    options.extra_ca_pem = ca_pem();
    return options;
}

void HttpsStandIn::observe(const RecordedRequest& request, unsigned status,
                           std::chrono::steady_clock::time_point started) const {
    AnswerObserver observer;
    {
        std::lock_guard lock(mu_);
        observer = observer_;
    }
    report_answer(observer, request, status, started);
}

void HttpsStandIn::observe_answers(AnswerObserver observer) {
    std::lock_guard lock(mu_);
    observer_ = std::move(observer);
}

void HttpsStandIn::clear_scripts() {
    std::lock_guard lock(mu_);
    scripts_.clear();
}

void HttpsStandIn::script(const std::string& path, StandInResponse response) {
    std::lock_guard lock(mu_);
    scripts_[path].push_back(std::move(response));
}

void HttpsStandIn::handle(const std::string& path, StandInHandler handler) {
    std::lock_guard lock(mu_);
    handlers_[path] = std::move(handler);
}

void HttpsStandIn::handle_matching(const std::string& pattern, StandInHandler handler) {
    std::lock_guard lock(mu_);
    pattern_handlers_.emplace_back(std::regex(pattern), std::move(handler));
}

std::shared_ptr<Hold> HttpsStandIn::hold(const std::string& path) {
    auto hold = std::make_shared<Hold>();
    std::lock_guard lock(mu_);
    // A hold made during shutdown is released at once, since the destructor may already have gone
    // through the list.
    if (stopping_) hold->release();
    holds_[path].push_back(hold);
    all_holds_.push_back(hold);
    return hold;
}

void HttpsStandIn::bound_log(std::size_t requests, std::size_t bytes) {
    std::lock_guard lock(mu_);
    // The limits can be set no higher than the built-in ones, and the log is trimmed when the next
    // request arrives.
    kept_requests_ = std::min(requests, kKeptRequests);
    kept_bytes_ = std::min(bytes, kKeptRequestBytes);
}

void HttpsStandIn::answer_under(const std::string& prefix, const std::string& paths) {
    std::lock_guard lock(mu_);
    prefixes_.emplace_back(prefix, paths);
}

// Callers must hold mu_. An exact path wins over patterns, and patterns are tried in the order
// they were added. A pattern must fit the whole path: "/a/[0-9]+" takes "/a/12" but not "/a/12/b".
StandInHandler HttpsStandIn::handler_of(const std::string& path) const {
    auto it = handlers_.find(path);
    if (it != handlers_.end()) return it->second;
    for (const auto& [pattern, h] : pattern_handlers_) {
        if (std::regex_match(path, pattern)) return h;
    }
    return nullptr;
}

StandInResponse HttpsStandIn::answer(const RecordedRequest& request) {
    std::shared_ptr<Hold> hold;
    {
        std::lock_guard lock(mu_);
        log_.push_back(request);
        log_bytes_ += logged_size(request);
        // The oldest entries go first, and the byte limit spares the newest one even if it is too
        // big alone. With a limit of 100 and sizes 60, 30 and 50, the total of 140 drops to 80
        // once the first is removed.
        while (log_.size() > kept_requests_ || (log_.size() > 1 && log_bytes_ > kept_bytes_)) {
            log_bytes_ -= logged_size(log_.front());
            log_.erase(log_.begin());
        }
        // Looked up, never added: a path of every request would stay in the map.
        if (auto it = holds_.find(request.path); it != holds_.end() && !it->second.empty()) {
            // Each hold catches one request, in the order the holds were made.
            hold = it->second.front();
            it->second.erase(it->second.begin());
            if (it->second.empty()) holds_.erase(it);
        }
    }
    // The request is logged and announced before it parks, so a test can see it while it is held.
    logged_.notify_all();
    if (hold) hold->arrive_and_wait();

    StandInHandler handler;
    RecordedRequest unprefixed;
    bool prefixed = false;
    {
        std::lock_guard lock(mu_);
        // Scripts are looked up after the hold ends, so one added while the request waits still
        // applies. They match the full path, prefix included, and each is used once. Emptied
        // entries are erased, which keeps front() valid.
        if (auto it = scripts_.find(request.path); it != scripts_.end()) {
            StandInResponse response = std::move(it->second.front());
            it->second.erase(it->second.begin());
            if (it->second.empty()) scripts_.erase(it);
            return response;
        }
        handler = handler_of(request.path);
        for (std::size_t i = 0; !handler && i < prefixes_.size(); ++i) {
            const auto& [prefix, paths] = prefixes_[i];
            // The path must begin with the prefix followed by the given paths. With "/p" and
            // "/api/", "/p/api/x" reaches the handler of "/api/x", while the log keeps the path as
            // it was sent.
            if (request.path.rfind(prefix + paths, 0) != 0) continue;
            handler = handler_of(request.path.substr(prefix.size()));
            if (!handler) continue;
            unprefixed = request;
            unprefixed.path.erase(0, prefix.size());
            // The target starts with the path, so removing the same length leaves its query
            // intact.
            unprefixed.target.erase(0, prefix.size());
            prefixed = true;
        }
        if (!handler) {
            StandInResponse not_found;
            not_found.status = 404;
            return not_found;
        }
    }
    // Handlers run unlocked: they may be slow or use the stand-in themselves.
    return handler(prefixed ? unprefixed : request);
}

std::vector<RecordedRequest> HttpsStandIn::requests() const {
    std::lock_guard lock(mu_);
    return log_;
}

std::vector<RecordedRequest> HttpsStandIn::requests(const std::string& path) const {
    std::lock_guard lock(mu_);
    std::vector<RecordedRequest> out;
    for (const auto& r : log_) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

bool HttpsStandIn::wait_for_requests(const std::string& path, std::size_t count,
                                     std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // Counts afresh on each wake-up, so requests logged before the call count too, but those
    // trimmed from the log do not.
    return logged_.wait_for(lock, timeout, [&] {
        std::size_t n = 0;
        for (const auto& r : log_) n += r.path == path ? 1 : 0;
        return n >= count;
    });
}

std::size_t HttpsStandIn::connections() const {
    std::lock_guard lock(mu_);
    return connections_;
}

std::size_t HttpsStandIn::tls_handshakes() const {
    std::lock_guard lock(mu_);
    // Counts completed handshakes only, so it stays below connections() when a client connects but
    // does not finish TLS.
    return handshakes_;
}

}  // namespace quendle::testing
