#pragma once
// The two realtime speech vendors as tests see them: RealtimeStandIn speaking
// the Speechmatics and the Deepgram realtime protocols, with builders of the
// vendors' messages for scripts. No test framework here (the development
// service links it).

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/realtime_stand_in.h"

namespace quendle::testing {

namespace speechmatics {
std::string recognition_started();
std::string audio_added(std::uint64_t seq_no);
std::string add_partial_transcript(const std::string& text);
// One "word" result per blank-separated word, each in `language`.
std::string add_transcript(const std::string& text, const std::string& language = "en");
std::string info(const std::string& type, const Json& fields = Json::object());
std::string error(const std::string& type, const std::string& reason);
std::string end_of_transcript();
}  // namespace speechmatics

class SpeechmaticsStandIn : public RealtimeStandIn {
  public:
    // Answers for every host under ".rt.speechmatics.com" (one label deep).
    explicit SpeechmaticsStandIn(std::vector<std::string> host_names = default_hosts(),
                                 std::string ca_name = "Quendle Test Root");
    static std::vector<std::string> default_hosts();
    // RecognitionStarted on StartRecognition; on EndOfStream one AddTranscript
    // of `text` and EndOfTranscript. The default script transcribes "hello world".
    static RealtimeScript transcribing(const std::string& text);
};

namespace deepgram {
std::string results(const std::string& transcript, bool is_final,
                    const std::vector<std::string>& languages = {});
std::string metadata();
std::string error(const std::string& description);
}  // namespace deepgram

class DeepgramStandIn : public RealtimeStandIn {
  public:
    DeepgramStandIn();
    // On CloseStream one final Results of `text` and Metadata. The default
    // script transcribes "hello world".
    static RealtimeScript transcribing(const std::string& text);
};

}  // namespace quendle::testing
