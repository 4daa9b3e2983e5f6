#pragma once
// The development service: the stand-ins of the maker's service, both
// realtime speech vendors and the analytics endpoint, in one process on
// loopback, all issued from one lasting certificate authority, and steered by
// the verbs of the command line (control.h).
//
// The stand-in recognises nothing: the transcript of the next recording is
// the next text queued with say(), or empty. A batch upload takes it when it
// arrives (a retry with the same Idempotency-Key gets the same text); a
// realtime connection takes it when it opens and sends it back word by word
// as partial results while the audio arrives, then as the final result when
// the recording ends. Polish, assistant and translation answer from the text
// they are given.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/analytics_stand_in.h"
#include "support/kept_by_key.h"
#include "support/realtime_vendors.h"
#include "support/service_stand_in.h"

namespace quendle::devserver {

// A partial result grows by a word for every quarter second of audio
// (16 kHz, 16-bit mono).
inline constexpr std::uint64_t kAudioBytesPerWord = 8000;

// The account the sign-in page signs in.
Json development_account();

// The pages push the service's address with "/quendle" after the origin:
// every dictation path ("/v1/…") answers under it too, as at the root.
inline constexpr char kPushedPathPrefix[] = "/quendle";
inline constexpr char kDictationPaths[] = "/v1/";

// The paths `fail` accepts: every fixed path the service and the analytics
// endpoint answer, the dictation paths also under kPushedPathPrefix.
const std::vector<std::string>& failable_paths();

// What each stand-in keeps of what it received: the newest requests (or
// realtime connections) up to this many and this many bytes.
inline constexpr std::size_t kKeptLogEntries = 100;
inline constexpr std::size_t kKeptLogBytes = 4u << 20;

// `say` keeps at most this many texts waiting, each at most kMaxSaidBytes
// long: a script that says in a loop without dictating is refused, not
// remembered without end.
inline constexpr std::size_t kMaxQueuedTexts = 100;
inline constexpr std::size_t kMaxSaidBytes = 64 * 1024;
inline constexpr unsigned kLowestFailStatus = 400;
inline constexpr unsigned kHighestFailStatus = 599;
inline const std::set<std::string> kStallableVendors = {"speechmatics", "deepgram"};

class DevService {
  public:
    // Serves from now on; `ca_file` is where the root is kept (for env).
    explicit DevService(std::string ca_file);

    // "QUENDLE_CONNECT_TO" and "QUENDLE_EXTRA_CA_FILE" for a debug build.
    Json env() const;
    // Queues the transcript of a recording still to come (texts are used
    // first in, first out, each once): the queue's length, or why not when
    // kMaxQueuedTexts wait already.
    Result<std::size_t, std::string> say(std::string text);
    // The next request to `path` answers `status` with the service's error body.
    Json fail(const std::string& path, unsigned status);
    // The next connection to the vendor goes silent once its start is acknowledged.
    Json stall(const std::string& vendor);
    // Undoes every fail and stall not used yet and empties the say queue.
    void clear();
    // What the release endpoint answers from now on (its "data").
    void set_release(const Json& release);
    // What the analytics endpoint received, in order.
    Json analytics() const;
    // Plays the user's browser on the sign-in page at `url`: the quendle link
    // the page sends the browser to, or why it sends it nowhere.
    Result<std::string, std::string> approve(const std::string& url);

  private:
    std::string take_transcript(const std::optional<std::string>& idempotency_key);
    // Whether the vendor's next connection is to stall (the stall is used up).
    bool take_stall(const std::string& vendor);
    testing::RealtimeScript speechmatics_script();
    testing::RealtimeScript deepgram_script();
    void install_answers();
    void install_log();

    std::string ca_file_;
    testing::ServiceStandIn service_;
    testing::SpeechmaticsStandIn speechmatics_;
    testing::DeepgramStandIn deepgram_;
    testing::AnalyticsStandIn analytics_;

    mutable std::mutex mu_;
    std::deque<std::string> transcripts_;
    testing::KeptByKey<std::string> transcripts_by_key_;
    std::set<std::string> stalled_;
    std::mutex upload_mu_;  // one batch answer at a time: it sets the transcript, then answers
};

}  // namespace quendle::devserver
