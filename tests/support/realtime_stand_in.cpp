/*
 * Runs a scripted WebSocket server over TLS and records what its clients do. One thread accepts
 * connections; for each it opens a log entry, picks a script and starts a session thread. The
 * session upgrades with blocking calls, then a read loop logs frames and turns triggers into
 * queued replies, which a pump sends one by one. Sessions write to the shared log under mu_ and
 * wake the waiters; thread bookkeeping has its own lock, server_->mu, taken before mu_ where both
 * are held.
 */
#include "support/realtime_stand_in.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <set>
#include <thread>

#include "common/encoding.h"
#include "support/connection_threads.h"
#include "support/loopback_tls.h"

namespace quendle::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using WsStream = websocket::stream<asio::ssl::stream<tcp::socket>>;

// One unmasked text frame as a server writes it.
std::string text_frame(const std::string& payload) {
    // 0x81 is a final frame with the text opcode; the length follows in the shortest of three
    // forms. A 300-byte payload gives 0x7e, then 0x01 and 0x2C, high byte first.
    std::string frame(1, '\x81');
    const std::size_t n = payload.size();
    if (n < 126) {
        frame += static_cast<char>(n);
    } else if (n < 65536) {
        frame += '\x7e';
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n & 0xFF);
    } else {
        frame += '\x7f';
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xFF);
    }
    return frame + payload;
}

}  // namespace

RealtimeReply RealtimeReply::message(std::string text, milliseconds delay) {
    return {Kind::text, std::move(text), std::nullopt, delay};
}

RealtimeReply RealtimeReply::split(std::string text, milliseconds pause) {
    return {Kind::split_text, std::move(text), std::nullopt, pause};
}

RealtimeReply RealtimeReply::close(std::optional<std::uint16_t> code, milliseconds delay) {
    return {Kind::close, {}, code, delay};
}

RealtimeReply RealtimeReply::drop(milliseconds delay) {
    return {Kind::drop, {}, std::nullopt, delay};
}

RealtimeReply RealtimeReply::silence() {
    return {Kind::silence, {}, std::nullopt, milliseconds(0)};
}

// mu guards stopping, contexts and live_sockets, through which the destructor reaches running
// sessions. A connection is entered before its thread starts and removed when its session is over.
struct RealtimeStandIn::Server {
    asio::io_context accept_io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{accept_io};
    std::thread accept_thread;
    std::mutex mu;
    bool stopping = false;
    ConnectionThreads threads;
    std::vector<std::shared_ptr<asio::io_context>> contexts;
    std::set<int> live_sockets;
};

// One connection, on a thread and io_context of its own. After the upgrade
// everything is asynchronous, so replies can wait on timers while frames are
// read; writes go out one at a time from the reply queue.
class RealtimeStandIn::Session {
  public:
    Session(RealtimeStandIn& owner, asio::io_context& io, tcp::socket socket, RealtimeScript script,
            std::size_t index)
        : owner_(owner),
          io_(io),
          ws_(std::move(socket), owner.server_->tls),
          script_(std::move(script)),
          index_(index),
          timer_(io),
          guard_(asio::make_work_guard(io)) {
        // on_read walks at_audio with an index that only moves forward, so the entries must be in
        // ascending byte order.
        std::sort(script_.at_audio.begin(), script_.at_audio.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    // Handlers capture this, so none may be left pending on return. The first io_.run() lasts
    // until end() releases the guard and the work runs out, or until the destructor stops the
    // context.
    void run() {
        if (upgrade()) {
            enqueue(script_.on_open);
            read();
            io_.run();
        }
        // The stand-in is stopping or the session is over: end what is left.
        timer_.cancel();
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws_).close(ignored);
        // The second run() delivers the handlers of the operations just aborted. It needs the
        // guard gone, or it would not return, and restart(), or it could return at once without
        // running them.
        guard_.reset();
        io_.restart();
        io_.run();
        owner_.log(index_, [](RealtimeConnection& c) { c.ended = true; });
    }

  private:
    // Uses blocking calls, so the destructor ends a wait here by shutting the socket down, not by
    // stopping the context. False means that no WebSocket session follows, be it a failure or a
    // scripted HTTP answer.
    bool upgrade() {
        boost::system::error_code ec;
        ws_.next_layer().handshake(asio::ssl::stream_base::server, ec);
        if (ec) return false;
        const bool resumed = SSL_session_reused(ws_.next_layer().native_handle()) == 1;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(ws_.next_layer(), buffer, request, ec);
        if (ec) return false;
        const auto started = std::chrono::steady_clock::now();
        RecordedRequest record;
        record.method = std::string(request.method_string());
        record.target = std::string(request.target());
        record.path = record.target.substr(0, record.target.find('?'));
        for (const auto& field : request)
            record.headers.emplace_back(to_lower_ascii(field.name_string()),
                                        std::string(field.value()));
        owner_.log(index_, [&](RealtimeConnection& c) {
            c.tls_resumed = resumed;
            c.upgrade = record;
        });
        if (script_.http_answer) {
            const std::string answer =
                format_answer_head(*script_.http_answer, false) + script_.http_answer->body;
            asio::write(ws_.next_layer(), asio::buffer(answer), ec);
            (void)SSL_shutdown(ws_.next_layer().native_handle());
            owner_.observe(record, script_.http_answer->status, started);
            return false;
        }
        ws_.accept(request, ec);
        owner_.observe(record, ec ? 0 : 101, started);
        if (ec) return false;
        owner_.log(index_, [](RealtimeConnection& c) { c.upgraded = true; });
        return true;
    }

    // One read is pending at a time, and on_read starts the next. Silence or a drop ends the chain
    // here; a read already pending still completes once.
    void read() {
        if (silent_ || dropped_) return;
        ws_.async_read(in_,
                       [this](const boost::system::error_code& ec, std::size_t) { on_read(ec); });
    }

    void on_read(const boost::system::error_code& ec) {
        const auto arrived = std::chrono::steady_clock::now();
        if (ec == websocket::error::closed) {
            std::optional<std::uint16_t> code;
            if (ws_.reason().code != websocket::close_code::none) code = ws_.reason().code;
            log_frame({RealtimeFrame::Kind::close, {}, code, arrived});
            end();
            return;
        }
        if (ec) {
            end();
            return;
        }
        const bool text = ws_.got_text();
        std::string data = beast::buffers_to_string(in_.data());
        in_.consume(in_.size());
        // Logged before any reply is queued, so a reply never precedes the record of the frame
        // that caused it.
        log_frame({text ? RealtimeFrame::Kind::text : RealtimeFrame::Kind::binary, data,
                   std::nullopt, arrived});
        if (text) {
            const auto& protocol = owner_.protocol_;
            if (protocol.is_start && protocol.is_start(data)) enqueue(script_.on_start);
            if (protocol.is_end && protocol.is_end(data)) enqueue(script_.on_end);
        } else {
            // Counted before the acknowledgement is asked for, so the first message has number 1.
            // The acknowledgement goes ahead of the replies this message triggers.
            audio_bytes_ += data.size();
            ++audio_messages_;
            if (script_.audio_added && owner_.protocol_.audio_acknowledgement) {
                if (auto ack = owner_.protocol_.audio_acknowledgement(audio_messages_))
                    enqueue({RealtimeReply::message(*ack)});
            }
            // One message can pass several marks, and each entry fires once. With marks at 1000
            // and 3000, a first message of 3200 bytes queues both replies, the one for 1000 first.
            while (next_trigger_ < script_.at_audio.size() &&
                   script_.at_audio[next_trigger_].first <= audio_bytes_) {
                enqueue({script_.at_audio[next_trigger_++].second});
            }
        }
        read();
    }

    void log_frame(RealtimeFrame frame) {
        const std::size_t bytes = frame.data.size();
        owner_.log(
            index_, [&](RealtimeConnection& c) { c.frames.push_back(std::move(frame)); }, bytes);
    }

    void enqueue(const std::vector<RealtimeReply>& replies) {
        for (const auto& reply : replies) queue_.push_back(reply);
        pump();
    }

    // sending_ covers the delay as well as the write, so one timer_ and one out_ are enough, and a
    // long delay holds back the replies behind it.
    void pump() {
        if (sending_ || queue_.empty() || silent_ || dropped_) return;
        sending_ = true;
        RealtimeReply reply = std::move(queue_.front());
        queue_.pop_front();
        after(reply.delay, [this, reply] { perform(reply); });
    }

    // A zero delay runs the callback at once, inside the caller. A cancelled wait drops it, which
    // leaves sending_ set and keeps the queue from moving on.
    void after(milliseconds delay, std::function<void()> then) {
        if (delay.count() == 0) {
            then();
            return;
        }
        timer_.expires_after(delay);
        timer_.async_wait([then = std::move(then)](const boost::system::error_code& ec) {
            if (!ec) then();
        });
    }

    void sent() {
        sending_ = false;
        pump();
    }

    // Text, split_text and close call sent() on completion, even after an error, so the queue
    // moves on. Drop and silence do not, as nothing may follow them.
    void perform(const RealtimeReply& reply) {
        switch (reply.kind) {
            case RealtimeReply::Kind::text:
                // The asynchronous write does not copy its buffer, so the text must live in a
                // member until the handler runs.
                out_ = reply.text;
                ws_.text(true);
                ws_.async_write(asio::buffer(out_),
                                [this](const boost::system::error_code&, std::size_t) { sent(); });
                break;
            case RealtimeReply::Kind::split_text: {
                // One frame in two writes: the client sees half a frame first.
                out_ = text_frame(reply.text);
                // Writing below the WebSocket layer lets the frame be cut anywhere. A 10-byte
                // payload makes a 12-byte frame: the first write carries two header bytes and four
                // of the payload, the second the other six.
                const std::size_t half = out_.size() / 2;
                asio::async_write(
                    ws_.next_layer(), asio::buffer(out_.data(), half),
                    [this, half, pause = reply.delay](const boost::system::error_code& ec,
                                                      std::size_t) {
                        if (ec) return sent();
                        after(pause, [this, half] {
                            asio::async_write(
                                ws_.next_layer(),
                                asio::buffer(out_.data() + half, out_.size() - half),
                                [this](const boost::system::error_code&, std::size_t) { sent(); });
                        });
                    });
                break;
            }
            case RealtimeReply::Kind::close: {
                websocket::close_reason reason;
                if (reply.close_code) reason.code = *reply.close_code;
                ws_.async_close(reason, [this](const boost::system::error_code&) { sent(); });
                break;
            }
            case RealtimeReply::Kind::drop: {
                // The TCP socket is closed with no close frame and no TLS shutdown, which looks
                // like a lost connection to the client.
                dropped_ = true;
                queue_.clear();
                boost::system::error_code ignored;
                beast::get_lowest_layer(ws_).close(ignored);
                end();
                break;
            }
            case RealtimeReply::Kind::silence:
                silent_ = true;
                queue_.clear();
                sending_ = false;
                break;
        }
    }

    // Nothing more will come from the client; a silent session stays open
    // until the stand-in stops.
    void end() {
        // Without the guard, io_.run() returns once nothing is pending, so replies still queued
        // are worked off first, delays included. A silent session keeps the guard and with it the
        // open socket.
        if (!silent_) guard_.reset();
    }

    RealtimeStandIn& owner_;
    asio::io_context& io_;
    WsStream ws_;
    RealtimeScript script_;
    std::size_t index_;
    asio::steady_timer timer_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    beast::flat_buffer in_;
    std::string out_;
    std::deque<RealtimeReply> queue_;
    bool sending_ = false;
    bool silent_ = false;
    bool dropped_ = false;
    std::uint64_t audio_bytes_ = 0;
    std::uint64_t audio_messages_ = 0;
    std::size_t next_trigger_ = 0;
};

RealtimeStandIn::RealtimeStandIn(Options options)
    : host_names_(std::move(options.host_names)),
      protocol_(std::move(options.protocol)),
      server_(std::make_unique<Server>()) {
    const auto listener =
        listen_on_loopback(server_->tls, server_->acceptor, host_names_, options.ca_name);
    ca_pem_ = listener.ca_pem;
    port_ = listener.port;

    server_->accept_thread = std::thread([this] {
        for (;;) {
            auto io = std::make_shared<asio::io_context>();
            tcp::socket socket(*io);
            boost::system::error_code ec;
            server_->acceptor.accept(socket, ec);
            std::lock_guard lock(server_->mu);
            // Checked under the lock that the destructor sets it under: a connection is either
            // turned away here or registered before the destructor goes through the sockets.
            if (server_->stopping) return;
            if (ec) continue;
            // Replies go out as they are written, as a vendor's would.
            socket.set_option(tcp::no_delay(true), ec);
            std::size_t index = 0;
            RealtimeScript script;
            {
                std::lock_guard log_lock(mu_);
                // The index counts connections from the start and survives trimming: with 3
                // dropped and 5 in the log, the new one is number 8, and log() finds it at
                // position 5.
                index = dropped_ + log_.size();
                log_.emplace_back();
                trim_log();
                if (scripts_.empty()) {
                    script = script_source_ ? script_source_() : default_script_;
                } else {
                    script = std::move(scripts_.front());
                    scripts_.pop_front();
                }
            }
            changed_.notify_all();
            server_->contexts.push_back(io);
            server_->live_sockets.insert(socket.native_handle());
            server_->threads.start(
                [this, io, index, script = std::move(script), s = std::move(socket)]() mutable {
                    const int fd = s.native_handle();
                    {
                        Session session(*this, *io, std::move(s), std::move(script), index);
                        session.run();
                    }
                    std::lock_guard lock(server_->mu);
                    server_->live_sockets.erase(fd);
                    std::erase(server_->contexts, io);
                });
        }
    });
}

// Shutting the sockets down wakes blocking accept, handshake and read calls; stopping the contexts
// ends sessions in io_.run(), or makes it return at once for one not there yet. The accept thread
// is joined first because it starts the connection threads.
RealtimeStandIn::~RealtimeStandIn() {
    {
        std::lock_guard lock(server_->mu);
        server_->stopping = true;
        ::shutdown(server_->acceptor.native_handle(), SHUT_RDWR);
        for (int fd : server_->live_sockets) ::shutdown(fd, SHUT_RDWR);
        for (auto& io : server_->contexts) io->stop();
    }
    server_->accept_thread.join();
    server_->threads.join_all();
}

std::vector<std::string> RealtimeStandIn::connect_to() const {
    std::vector<std::string> out;
    for (const auto& host : host_names_) {
        // A wildcard names no single host to map, so it gets no entry.
        if (host.find('*') == std::string::npos)
            out.push_back(host + ":443:127.0.0.1:" + std::to_string(port_));
    }
    return out;
}

void RealtimeStandIn::script(RealtimeScript script) {
    std::lock_guard lock(mu_);
    scripts_.push_back(std::move(script));
}

void RealtimeStandIn::set_default_script(RealtimeScript script) {
    std::lock_guard lock(mu_);
    default_script_ = std::move(script);
}

void RealtimeStandIn::set_script_source(std::function<RealtimeScript()> source) {
    std::lock_guard lock(mu_);
    script_source_ = std::move(source);
}

void RealtimeStandIn::clear_scripts() {
    std::lock_guard lock(mu_);
    scripts_.clear();
}

void RealtimeStandIn::observe_upgrades(AnswerObserver observer) {
    std::lock_guard lock(mu_);
    observer_ = std::move(observer);
}

void RealtimeStandIn::observe(const RecordedRequest& upgrade, unsigned status,
                              std::chrono::steady_clock::time_point started) const {
    AnswerObserver observer;
    {
        std::lock_guard lock(mu_);
        observer = observer_;
    }
    report_answer(observer, upgrade, status, started);
}

std::vector<RealtimeConnection> RealtimeStandIn::connections() const {
    std::lock_guard lock(mu_);
    return log_;
}

// The predicate runs with mu_ held, so it must not call methods that take that lock, such as
// connections(). False means the time ran out with the predicate still unmet.
bool RealtimeStandIn::wait_until(
    const std::function<bool(const std::vector<RealtimeConnection>&)>& ready,
    milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return ready(log_); });
}

// Sessions change their entry through here. If the entry has been trimmed, the change is skipped,
// so a session can outlive its place in the log.
void RealtimeStandIn::log(std::size_t index, const std::function<void(RealtimeConnection&)>& change,
                          std::size_t added) {
    {
        std::lock_guard lock(mu_);
        if (index < dropped_) return;
        change(log_.at(index - dropped_));
        log_bytes_ += added;
        trim_log();
    }
    changed_.notify_all();
}

// Removes from the front until the bounds hold or, for bytes, one connection is left. With a
// 100-byte bound and connections of 60, 30 and 50 bytes, the 60 goes and 80 remain.
void RealtimeStandIn::trim_log() {
    while (log_.size() > kept_connections_ || (log_.size() > 1 && log_bytes_ > kept_bytes_)) {
        for (const auto& frame : log_.front().frames) log_bytes_ -= frame.data.size();
        log_.erase(log_.begin());
        ++dropped_;
    }
}

// Larger values are cut down to the built-in limits. Entries past a new bound go at the next
// change of the log, not here.
void RealtimeStandIn::bound_log(std::size_t connections, std::size_t frame_bytes) {
    std::lock_guard lock(mu_);
    kept_connections_ = std::min(connections, kKeptConnections);
    kept_bytes_ = std::min(frame_bytes, kKeptFrameBytes);
}

}  // namespace quendle::testing
