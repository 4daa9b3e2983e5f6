#pragma once
// What the Speechmatics and the Deepgram workers share while a stream runs:
// the recognition state that collects the transcript, and the WebSocket as
// the workers see it, so that a test can script the peer on virtual time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/time.h"
#include "desktop_auth/authorized_request.h"
#include "dictation_state/types.h"
#include "macos/session/native_credentials.h"
#include "speech_socket/websocket.h"

namespace quendle::shell {
class App;
}

namespace quendle::macos {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct RealtimeRecognitionState {
    std::string final_transcript;
    std::string partial_transcript;
    std::vector<std::string> languages;
    std::uint64_t word_count = 0;
    std::uint64_t english_word_count = 0;
    std::optional<std::uint64_t> last_seq_no;
    bool spoken_form = false;
    CancelFlag refinement_cancel;
};

// What a worker needs of its WebSocket.
class RealtimeSocket {
  public:
    virtual ~RealtimeSocket() = default;
    virtual Result<speech_socket::WsMessage, speech_socket::WsError> read() = 0;
    virtual Result<void, speech_socket::WsError> send_text(std::string_view text) = 0;
    virtual Result<void, speech_socket::WsError> send_binary(std::string_view bytes) = 0;
    // Starts the closing handshake without code or reason; the outcome does
    // not matter to a worker.
    virtual void close() = 0;
    // The I/O error's own text on failure.
    virtual Result<void, std::string> set_read_timeout(speech_socket::Millis timeout) = 0;
};

// An open WebSocket behind the workers' interface, dropped at once (no
// closing handshake) with the object.
std::unique_ptr<RealtimeSocket> plain_realtime_socket(speech_socket::WebSocket socket);

// What both workers take from their surroundings; tests replace them.
struct RealtimeWorkerSeams {
    Clock* clock = nullptr;  // the system clock when null
    std::function<bool(const dictation_state::CapturedOwner&)> owner_is_current;
    std::function<Result<NativeCredentials, dictation_state::Coded>()> credentials;
    // The authorized request for the owner with these credentials.
    std::function<Result<desktop_auth::NativeHttpResponse, desktop_auth::Error>(
        const NativeCredentials&, const desktop_auth::NativeRequestBuilder&)>
        send;
};

// The process's own: the owner test, the recording owner's credentials and
// its authorized requests.
RealtimeWorkerSeams process_worker_seams(shell::App& app,
                                         const dictation_state::CapturedOwner& owner);

// A read that only found no message within the read timeout.
bool realtime_timeout(const speech_socket::WsError& error);

}  // namespace quendle::macos
