#include "macos/finishing_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "desktop_auth/profile.h"
#include "macos/finishing_run.h"
#include "macos/session_world.h"
#include "native_dictation/audio_file_writer.h"
#include "support/transcription_stand_in.h"

namespace quendle::macos {
namespace {

using namespace std::chrono_literals;
using quendle::testing::StandInResponse;
using testing::eventually;
using testing::SessionWorld;
using testing::write_tone;

// A world whose stops run the finishing step against the service stand-in.
struct FinishingWorld : SessionWorld {
    // The finishing step is installed as the body that a stop runs. The transcript set here
    // belongs to the batch service, so "hello there" in a final state means that the text came
    // from an upload.
    FinishingWorld() {
        (void)app::DICTATION_SETTINGS().set_dictation_api_base_url(
            desktop_auth::built_in_service_origin(), quendle::testing::kServerId, false);
        control.finish_body = native_dictation_finalize_transcribe_and_finish;
        client.service.transcription().set_transcript("hello there");
        write_tone(temp / "tone.wav", 48000);
    }

    // Records for `held` of virtual time, stops, and lets the step's waits
    // pass until it publishes its final phase.
    std::optional<Json> dictate(std::chrono::milliseconds held) {
        // Any setup stage that fails gives nullopt, so tests must assert the returned state before
        // they dereference it.
        if (!platform.play_file(temp / "tone.wav")) return std::nullopt;
        press();
        if (!reaches("recording")) return std::nullopt;
        // Only virtual time passes, so the length of the recording is exactly `held` and does not
        // depend on how fast the test runs.
        clock.advance(held);
        if (!finish_native_dictation(app, std::nullopt, control)) return std::nullopt;
        const bool ended = eventually([&] {
            auto s = last_state();
            if (s && ((*s)["phase"] == "result" || (*s)["phase"] == "error")) return true;
            // Time moves only while something sleeps on the clock. An advance made earlier could
            // pass before the wait had begun, and the step would then sleep on. One resend wait is
            // added for each poll that finds a sleeper.
            if (clock.sleeping() > 0) clock.advance(kTranscriptionResendWait);
            return false;
        });
        if (!ended) return std::nullopt;
        return last_state();
    }
    std::size_t uploads() {
        return client.service.requests(quendle::testing::kSpeechmaticsBatchPath).size();
    }
};

TEST(FinishingStep, AnUploadedRecordingEndsAsTheInsertedResult) {
    FinishingWorld w;
    const auto state = w.dictate(1500ms);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["phase"], "result") << state->dump();
    EXPECT_EQ((*state)["transcript"], "hello there") << state->dump();
    EXPECT_EQ(w.uploads(), 1u);
    const auto phases = w.phases();
    EXPECT_NE(std::find(phases.begin(), phases.end(), "transcribing"), phases.end());
    // Polled because the file may be removed after the final phase is already visible.
    EXPECT_TRUE(eventually([&] { return w.recordings().empty(); })) << "the recording is gone";
}

TEST(FinishingStep, AShortRecordingIsNeverUploaded) {
    FinishingWorld w;
    // 200 ms ends as too_short, while the 1500 ms used elsewhere is long enough to upload. The
    // zero upload count shows that the length is judged before anything is sent.
    const auto state = w.dictate(200ms);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["phase"], "error");
    EXPECT_EQ((*state)["error"]["code"], "too_short") << state->dump();
    EXPECT_EQ(w.uploads(), 0u);
}

// The first upload is not a resend: a 409 allows 10 resends, so 11 uploads, and a processing
// answer allows 8, so 9 uploads. A 500 is final after one. The two waiting answers also end
// differently, one with its status and one with the reason "pending".
TEST(FinishingStep, BatchResendsAndTheirLimits) {
    struct Case {
        const char* name;
        StandInResponse answer;
        std::size_t scripted;
        std::size_t uploads;
        Json error;
    };
    const Case cases[] = {
        {"busy 10 times, then its status", StandInResponse::error(409, "TRANSCRIPTION_IN_PROGRESS"),
         11, 11, Json{{"code", "server"}, {"params", {{"status", "409"}}}}},
        {"processing 8 times, then pending",
         StandInResponse::json(202, Json{{"data", {{"status", "processing"}}}}), 9, 9,
         Json{{"code", "server"}, {"params", {{"reason", "pending"}}}}},
        {"another status at once", StandInResponse::error(500, "BROKEN"), 1, 1,
         Json{{"code", "server"}, {"params", {{"status", "500"}}}}},
    };
    for (const auto& c : cases) {
        FinishingWorld w;
        // One scripted answer is queued for each expected upload. A step that sent one more would
        // show up in the upload count.
        for (std::size_t i = 0; i < c.scripted; ++i)
            w.client.service.script(quendle::testing::kSpeechmaticsBatchPath, c.answer);
        const auto state = w.dictate(1500ms);
        ASSERT_TRUE(state) << c.name;
        EXPECT_EQ((*state)["phase"], "error") << c.name;
        EXPECT_EQ((*state)["error"], c.error) << c.name << ": " << state->dump();
        EXPECT_EQ(w.uploads(), c.uploads) << c.name;
    }
}

TEST(FinishingStep, ARealtimeTranscriptSkipsTheUploadAndIsConfirmed) {
    FinishingWorld w;
    (void)app::DICTATION_SETTINGS().set_dictation_provider("speechmatics_streaming");
    w.control.speechmatics_realtime = [](const RealtimeJob&) -> RealtimeOutcome {
        // The id holds a slash, a question mark and a hash, each of which would change the path or
        // cut it short if it were put into the URL unescaped.
        return NativeTranscription{"a/../b?c#d", "streamed words", {"en"}, "en", std::nullopt};
    };
    const auto state = w.dictate(1500ms);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["phase"], "result") << state->dump();
    EXPECT_EQ((*state)["transcript"], "streamed words");
    EXPECT_EQ(w.uploads(), 0u);
    const std::string confirmed =
        "/v1/audio/speechmatics/realtime/transcriptions/a%2F..%2Fb%3Fc%23d/complete";
    // The confirmation may arrive after the result is published, so the test waits for it before
    // it reads the request. Dots stay as they are, and the slashes around them become %2F, so ".."
    // cannot act as a path step.
    ASSERT_TRUE(w.client.service.wait_for_requests(confirmed, 1)) << "one encoded segment";
    EXPECT_EQ(w.client.service.requests(confirmed)[0].target, confirmed);
}

TEST(FinishingStep, AFailedRealtimeWorkerFallsBackToTheUpload) {
    FinishingWorld w;
    (void)app::DICTATION_SETTINGS().set_dictation_provider("speechmatics_streaming");
    w.control.speechmatics_realtime = [](const RealtimeJob&) -> RealtimeOutcome {
        // A realtime error does not reach the user: the phase is still result, and the text is the
        // batch transcript from a single upload.
        return make_err(std::string("stream closed"));
    };
    const auto state = w.dictate(1500ms);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["phase"], "result") << state->dump();
    EXPECT_EQ((*state)["transcript"], "hello there");
    EXPECT_EQ(w.uploads(), 1u);
}

}  // namespace
}  // namespace quendle::macos
