/*
 * Connects the realtime workers to the real socket and the real process. PlainRealtimeSocket
 * forwards each call to the WebSocket it owns, process_worker_seams binds credentials and requests
 * to one captured owner, and realtime_timeout tells a quiet connection from a broken one.
 */
#include "macos/realtime/realtime_recognition.h"

#include "dictation_state/owner.h"
#include "macos/realtime/realtime_preparation.h"
#include "macos/session/owner_credentials.h"

namespace quendle::macos {
namespace {

using speech_socket::WsError;
using speech_socket::WsMessage;

class PlainRealtimeSocket final : public RealtimeSocket {
  public:
    explicit PlainRealtimeSocket(speech_socket::WebSocket socket) : socket_(std::move(socket)) {}
    Result<WsMessage, WsError> read() override { return socket_.read(); }
    Result<void, WsError> send_text(std::string_view text) override {
        return socket_.send_text(text);
    }
    Result<void, WsError> send_binary(std::string_view bytes) override {
        return socket_.send_binary(bytes);
    }
    void close() override { (void)socket_.close(); }
    Result<void, std::string> set_read_timeout(speech_socket::Millis timeout) override {
        // Nothing from this call is passed on, so the method answers success each time.
        socket_.set_read_timeout(timeout);
        return {};
    }

  private:
    speech_socket::WebSocket socket_;
};

}  // namespace

std::unique_ptr<RealtimeSocket> plain_realtime_socket(speech_socket::WebSocket socket) {
    return std::make_unique<PlainRealtimeSocket>(std::move(socket));
}

RealtimeWorkerSeams process_worker_seams(shell::App& app,
                                         const dictation_state::CapturedOwner& owner) {
    // The clock stays null, which the session worker takes as the system clock.
    RealtimeWorkerSeams seams;
    seams.owner_is_current = dictation_state::owner_is_current;
    // The owner is copied because the seams outlive this call; the app is only referenced and must
    // outlive them.
    seams.credentials = [&app, owner] { return native_credentials(app, owner); };
    seams.send = [owner](const NativeCredentials& credentials,
                         const desktop_auth::NativeRequestBuilder& builder) {
        return send_owner_request(owner, credentials, builder);
    };
    return seams;
}

bool realtime_timeout(const WsError& error) {
    return error.kind == WsError::Kind::io &&
           (error.io_kind == "WouldBlock" || error.io_kind == "TimedOut");
}

}  // namespace quendle::macos
