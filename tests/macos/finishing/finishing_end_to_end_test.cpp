// One dictation through the whole application in process: the push-to-talk
// machine starts it, the simulated microphone plays a WAV the test wrote, the
// machine stops it, the service stand-in transcribes (and polishes or
// answers), and the text lands in the simulated field.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "dictation_state/delivery.h"
#include "dictation_state/result_commands.h"
#include "macos/finishing/audio_duration.h"
#include "macos/finishing/finishing_world.h"
#include "support/debug_lines.h"
#include "support/transcription_stand_in.h"

namespace quendle::macos {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FinishingWorld;

// The world with the machine's own start and stop, a 1.5 s recording.
struct EndToEnd : FinishingWorld {
    // The base is complete before this body runs, so the temp directory is there to write into.
    EndToEnd() { testing::write_tone(temp / "speech.wav", 24'000); }

    // Runs one dictation from key down to the settled state. It returns nothing as soon as a stage
    // is not reached, so callers must assert the result before reading it.
    std::optional<Json> key_down_play_key_up() {
        // The sound has to be in place before the key goes down, since recording starts with the
        // press.
        if (!platform.play_file(temp / "speech.wav")) return std::nullopt;
        press();
        if (!reaches("recording")) return std::nullopt;
        // Moves the world's clock so that the press spans the same 1.5 s as the recording.
        clock.advance(1500ms);
        (void)transition(
            app, [](PushToTalk& p) { return p.finish_recording(); }, effects);
        if (!reaches_stop()) return std::nullopt;
        return settle();
    }
    // Looks through the whole data tree for names that contain the pending marker. With the error
    // code, a directory that does not exist gives an empty list and not an exception.
    std::vector<std::string> pending_files() {
        std::vector<std::string> out;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(temp / "data", ec), end;
             !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.find(".native-pending.") != std::string::npos) out.push_back(name);
        }
        return out;
    }
    std::string stored_token() { return client.stored()->access_token; }
};

// Follows one result through its life: inserted in the field, kept in a pending file, and cleared
// from disk once acknowledged.
TEST(FinishingEndToEnd, ADictationLandsInTheFieldAndItsAcknowledgementClearsTheDisk) {
    EndToEnd w;
    std::optional<Json> state;
    // The whole run happens inside the capture, so the checks at the end cover each debug line it
    // wrote. The state leaves the lambda by reference.
    const std::string log =
        quendle::testing::debug_lines([&] { state = w.key_down_play_key_up(); });
    ASSERT_TRUE(state);
    EXPECT_EQ(w.field_text(), "hello there");

    const auto uploads = w.client.service.requests(quendle::testing::kSpeechmaticsBatchPath);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].bearer(), w.stored_token());
    // The pattern must match the complete value. A missing header becomes an empty string, which
    // fails the match without an exception.
    EXPECT_TRUE(std::regex_match(uploads[0].header("idempotency-key").value_or(""),
                                 std::regex("[0-9a-f]{32}")));
    const auto parts = quendle::testing::parse_multipart(uploads[0]);
    ASSERT_TRUE(parts);
    std::vector<std::string> names;
    for (const auto& part : *parts) names.push_back(part.name);
    EXPECT_EQ(names, (std::vector<std::string>{"file", "language", "profile"}));
    EXPECT_EQ((*parts)[0].name, "file");
    EXPECT_EQ((*parts)[0].file_name, "dictation.m4a");
    EXPECT_EQ((*parts)[0].content_type, "audio/mp4");
    // Writing the part back to disk and measuring it shows that the upload is playable audio of a
    // plausible length, which names and types alone would not.
    std::ofstream(w.temp / "uploaded.m4a", std::ios::binary) << (*parts)[0].bytes;
    const auto duration = audio_duration_ms(w.temp / "uploaded.m4a");
    ASSERT_TRUE(duration);
    EXPECT_GT(*duration, 300u);

    std::vector<std::string> phases;
    // A phase may be reported several times in a row, so neighbours that repeat are merged:
    // recording, recording, transcribing gives two entries. A return to an earlier phase would
    // still show.
    for (const auto& p : w.phases())
        if (phases.empty() || phases.back() != p) phases.push_back(p);
    EXPECT_EQ(phases, (std::vector<std::string>{"recording", "transcribing", "result"}));
    const auto results = w.events("native-dictation-result");
    ASSERT_FALSE(results.empty());
    const Json result = results.back();
    EXPECT_EQ(result["final"], true);
    EXPECT_EQ(result["delivery"], "inserted");
    EXPECT_EQ(result["transcript"], "hello there");

    // Delivery alone does not remove the pending file; it has to wait for the acknowledgement
    // below.
    ASSERT_EQ(w.pending_files().size(), 1u);
    // The acknowledgement names the result by the id, generation, revision and producer taken from
    // the event itself.
    const auto acked = dictation_state::ack_dictation_result(
        w.app, "main", w.scope, result["resultId"], result["generation"], result["revision"],
        result["producerId"].get<std::string>(), std::nullopt, dictation_state::process_results());
    ASSERT_TRUE(acked);
    EXPECT_TRUE(acked.value());
    EXPECT_TRUE(w.pending_files().empty());
    EXPECT_TRUE(w.recordings().empty());

    // Finding these lines first proves that the log was captured. Without them, the search for
    // secrets below would also pass on an empty log.
    EXPECT_NE(log.find("native dictation: recording stopped"), std::string::npos) << log;
    EXPECT_NE(log.find("[dictation-timing]"), std::string::npos) << log;
    for (const std::string& secret : {std::string("hello there"), w.stored_token()}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(w.diagnostics().find(secret), std::string::npos) << secret;
    }
}

// The style and the polished text must be set before the run, because the polish request is made
// while the dictation finishes.
TEST(FinishingEndToEnd, AConciseDictationInsertsThePolishedText) {
    EndToEnd w;
    (void)polish::update(true, "concise");
    w.client.service.transcription().set_polished_text("Hello.");
    const auto state = w.key_down_play_key_up();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["phase"], "result") << state->dump();
    EXPECT_EQ(w.field_text(), "Hello.");
    const auto polished = w.client.service.requests(quendle::testing::kPolishPath);
    ASSERT_EQ(polished.size(), 1u);
    // The service gets the raw transcript, and its transcription_id is the resultId of the state,
    // which ties the polish request to the upload.
    EXPECT_EQ(polished[0].json(), (Json{{"style", "concise"},
                                        {"text", "hello there"},
                                        {"transcription_id", (*state)["resultId"]}}));
    EXPECT_EQ(polished[0].bearer(), w.stored_token());
}

// Repeats the steps of key_down_play_key_up, but calls begin directly in place of press() to start
// an assistant run.
TEST(FinishingEndToEnd, AnAssistantRunLeavesTheFieldAndTheDiskAlone) {
    EndToEnd w;
    w.client.service.transcription().set_answer("Forty-two.");
    ASSERT_TRUE(w.platform.play_file(w.temp / "speech.wav"));
    (void)transition(
        w.app, [](PushToTalk& p) { return p.begin(1, false); }, w.effects);
    ASSERT_TRUE(w.reaches("recording"));
    w.clock.advance(1500ms);
    (void)transition(
        w.app, [](PushToTalk& p) { return p.finish_recording(); }, w.effects);
    ASSERT_TRUE(w.reaches_stop());
    const auto state = w.settle();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["phase"], "result") << state->dump();
    EXPECT_EQ((*state)["output"], "Forty-two.");
    // The answer is shown as output and never inserted, so there is no delivery to report.
    EXPECT_EQ((*state)["delivery"], "not_applicable");
    EXPECT_EQ(w.field_text(), "");
    EXPECT_EQ(w.client.service.requests(quendle::testing::kAnswerPath).size(), 1u);
    // No acknowledgement is sent in this test, yet nothing is pending, whereas a dictation leaves
    // one file until it is acknowledged.
    EXPECT_TRUE(w.pending_files().empty());
    EXPECT_TRUE(w.recordings().empty());
}

}  // namespace
}  // namespace quendle::macos
