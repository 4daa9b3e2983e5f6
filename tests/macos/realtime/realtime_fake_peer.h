#pragma once
// The Speechmatics vendor of a channel, scripted on virtual time: what
// arrives before anything is asked, and what answers StartRecognition and
// EndOfStream.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/time.h"
#include "macos/realtime/realtime_channel.h"
#include "speech_diagnostics/log.h"

namespace quendle::testing {

inline speech_socket::WsMessage text(std::string data) {
    return {speech_socket::WsMessage::Kind::text, std::move(data), {}};
}
inline speech_socket::WsMessage close_frame(std::optional<std::uint16_t> code) {
    return {speech_socket::WsMessage::Kind::close, "", code};
}

// The vendor's side, scripted: what arrives before anything is asked, and
// what answers StartRecognition and EndOfStream. An empty queue is a read
// timeout that costs the 40 ms of virtual time a real one would.
struct Peer {
    std::deque<speech_socket::WsMessage> incoming;
    std::vector<speech_socket::WsMessage> on_start;
    std::vector<speech_socket::WsMessage> on_end;
    std::vector<std::string> texts;
    std::vector<std::string> packets;
    bool closed = false;
    macos::CancelFlag raise_on_end;  // the selection giving up during the final wait
};

class FakeSocket final : public macos::RealtimeSocket {
  public:
    FakeSocket(Peer& peer, VirtualClock& clock) : peer_(peer), clock_(clock) {}
    Result<speech_socket::WsMessage, speech_socket::WsError> read() override {
        if (peer_.incoming.empty()) {
            clock_.advance(std::chrono::milliseconds(40));
            return make_err(speech_socket::WsError::io("WouldBlock"));
        }
        speech_socket::WsMessage message = peer_.incoming.front();
        peer_.incoming.pop_front();
        return message;
    }
    Result<void, speech_socket::WsError> send_text(std::string_view sent) override {
        peer_.texts.emplace_back(sent);
        if (peer_.raise_on_end && sent.find("EndOfStream") != std::string_view::npos)
            peer_.raise_on_end->store(true);
        const auto& answer =
            sent.find("EndOfStream") != std::string_view::npos ? peer_.on_end : peer_.on_start;
        peer_.incoming.insert(peer_.incoming.end(), answer.begin(), answer.end());
        return {};
    }
    Result<void, speech_socket::WsError> send_binary(std::string_view bytes) override {
        peer_.packets.emplace_back(bytes);
        return {};
    }
    void close() override { peer_.closed = true; }
    Result<void, std::string> set_read_timeout(speech_socket::Millis) override { return {}; }

  private:
    Peer& peer_;
    VirtualClock& clock_;
};

inline const std::string kStarted = R"({"message":"RecognitionStarted"})";
inline const std::string kEnd = R"({"message":"EndOfTranscript"})";

inline std::string words(const std::string& transcript, std::vector<std::string> languages) {
    SortedJson results = SortedJson::array();
    for (const auto& language : languages)
        results.push_back({{"type", "word"}, {"alternatives", {{{"language", language}}}}});
    return SortedJson{{"message", "AddTranscript"},
                      {"metadata", {{"transcript", transcript}}},
                      {"results", results}}
        .dump();
}

// A WAV file whose header is complete and whose samples are `samples` bytes.
inline std::string write_wav(const std::filesystem::path& path, std::size_t samples) {
    auto u32 = [](std::uint32_t v) {
        std::string out;
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    std::ofstream(path, std::ios::binary) << "RIFF" + u32(0) + "WAVE" + "fmt " + u32(16) +
                                                 std::string(16, '\x01') + "data" + u32(0) +
                                                 std::string(samples, '\x02');
    return path.string();
}

// The speech diagnostics records written under this state home, in order.
inline std::vector<SortedJson> diagnostics_records(const std::filesystem::path& state_home) {
    std::ifstream in(state_home / "com.quendle.desktop" / speech_diagnostics::kLogFileName);
    std::vector<SortedJson> out;
    for (std::string line; std::getline(in, line);) out.push_back(SortedJson::parse(line));
    return out;
}

// "event details" of every record of `id`, in order, details compact.
inline std::vector<std::string> diagnostics_of(const std::filesystem::path& state_home,
                                               const std::string& id) {
    std::vector<std::string> out;
    for (const auto& record : diagnostics_records(state_home))
        if (record["id"] == id)
            out.push_back(record["event"].get<std::string>() + " " + record["details"].dump());
    return out;
}

}  // namespace quendle::testing
