#pragma once
// A realtime speech vendor on loopback: a WebSocket server over TLS (Boost.Beast)
// with a certificate from a CA made at test time for the vendor's production
// host names, so the client keeps its real URLs and reaches it through its
// resolver seam and extra root.
//
// Each connection follows a script (the first queued one, else the default):
// an HTTP answer instead of the upgrade, or replies sent right after the
// upgrade, when the vendor's start message arrives, when the audio received
// reaches chosen byte counts, and when the vendor's end message arrives. A
// reply is a text message (whole, or one frame written in two halves with a
// pause between), a close frame with or without code, a dropped connection,
// or silence (nothing read or written from then on). Replies of one trigger
// go out in order, each after its own delay.
//
// Every connection is logged: the TLS handshake (resumed or not), the upgrade
// request, and each frame the client sent with its arrival time.
//
// No test framework here: the development service links it too.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/https_stand_in.h"

namespace quendle::testing {

using std::chrono::milliseconds;

struct RealtimeReply {
    enum class Kind { text, split_text, close, drop, silence };
    Kind kind = Kind::text;
    std::string text;
    // A close frame's status code; none sends a close frame without one.
    std::optional<std::uint16_t> close_code;
    // Waited before the reply; for a split frame, also between its halves.
    milliseconds delay{0};

    static RealtimeReply message(std::string text, milliseconds delay = milliseconds(0));
    static RealtimeReply split(std::string text, milliseconds pause);
    static RealtimeReply close(std::optional<std::uint16_t> code = std::nullopt,
                               milliseconds delay = milliseconds(0));
    static RealtimeReply drop(milliseconds delay = milliseconds(0));
    static RealtimeReply silence();
};

struct RealtimeScript {
    // Answered instead of the upgrade (a redirect, 401, …).
    std::optional<StandInResponse> http_answer;
    std::vector<RealtimeReply> on_open;
    std::vector<RealtimeReply> on_start;
    // Each sent once the binary bytes received reach the count.
    std::vector<std::pair<std::uint64_t, RealtimeReply>> at_audio;
    std::vector<RealtimeReply> on_end;
    // Speechmatics: an AudioAdded for every binary message.
    bool audio_added = false;
};

struct RealtimeFrame {
    enum class Kind { text, binary, close };
    Kind kind = Kind::text;
    std::string data;
    std::optional<std::uint16_t> close_code;
    std::chrono::steady_clock::time_point arrived;
};

struct RealtimeConnection {
    bool tls_resumed = false;
    RecordedRequest upgrade;  // method, target and headers of the upgrade request
    bool upgraded = false;
    std::vector<RealtimeFrame> frames;
    bool ended = false;  // the session is over (client gone, closed or dropped)
};

class RealtimeStandIn {
  public:
    // The vendor's messages that steer a script.
    struct Protocol {
        std::function<bool(const std::string& text)> is_start;
        std::function<bool(const std::string& text)> is_end;
        // The acknowledgement of the n-th audio message, if the vendor sends one.
        std::function<std::optional<std::string>(std::uint64_t count)> audio_acknowledgement;
    };
    struct Options {
        std::vector<std::string> host_names;
        Protocol protocol;
        // The common name of the test CA (a stand-in for a particular root).
        std::string ca_name = "Quendle Test Root";
    };
    explicit RealtimeStandIn(Options options);
    ~RealtimeStandIn();
    RealtimeStandIn(const RealtimeStandIn&) = delete;
    RealtimeStandIn& operator=(const RealtimeStandIn&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& ca_pem() const { return ca_pem_; }
    // "host:443:127.0.0.1:port" for every host name.
    std::vector<std::string> connect_to() const;

    // The script of the next connection not yet scripted.
    void script(RealtimeScript script);
    // The script of connections without one of their own.
    void set_default_script(RealtimeScript script);
    // Asked for the script of each connection without one of its own, when it
    // arrives, instead of the default (the development service decides then
    // what the connection will say). It runs under the stand-in's lock, so it
    // must not call the stand-in.
    void set_script_source(std::function<RealtimeScript()> source);
    // Forgets every script not used yet.
    void clear_scripts();
    // Told of every upgrade request once it is answered (101, or the scripted
    // HTTP answer's status). Set before the first connection.
    void observe_upgrades(AnswerObserver observer);

    // The newest connections, oldest first: at most kKeptConnections of them,
    // and at most kKeptFrameBytes of the frames they sent (the newest
    // connection is kept whatever it sent). A stand-in that serves for hours
    // keeps a bounded log.
    static constexpr std::size_t kKeptConnections = 1000;
    static constexpr std::size_t kKeptFrameBytes = 64u << 20;
    // Smaller bounds for the log, set before the first connection.
    void bound_log(std::size_t connections, std::size_t frame_bytes);
    std::vector<RealtimeConnection> connections() const;
    // Bounded wait until `ready` holds for the log.
    bool wait_until(const std::function<bool(const std::vector<RealtimeConnection>&)>& ready,
                    milliseconds timeout = std::chrono::seconds(10)) const;

  private:
    class Session;
    struct Server;
    // `added` frame bytes come with the change.
    void log(std::size_t index, const std::function<void(RealtimeConnection&)>& change,
             std::size_t added = 0);
    // Drops the oldest connections past the bounds; under mu_.
    void trim_log();
    void observe(const RecordedRequest& upgrade, unsigned status,
                 std::chrono::steady_clock::time_point started) const;

    std::string ca_pem_;
    std::uint16_t port_ = 0;
    std::vector<std::string> host_names_;
    Protocol protocol_;

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::deque<RealtimeScript> scripts_;
    RealtimeScript default_script_;
    std::function<RealtimeScript()> script_source_;
    AnswerObserver observer_;
    std::vector<RealtimeConnection> log_;
    std::size_t dropped_ = 0;    // connections no longer in log_
    std::size_t log_bytes_ = 0;  // frame bytes in log_
    std::size_t kept_connections_ = kKeptConnections;
    std::size_t kept_bytes_ = kKeptFrameBytes;

    std::unique_ptr<Server> server_;
};

}  // namespace quendle::testing
