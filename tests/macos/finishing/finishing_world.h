#pragma once
// A session world whose stops run the finishing step against the service
// stand-in, with an editor's empty field in front and the diagnostics log in
// the world's own folder.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "desktop_auth/profile.h"
#include "macos/finishing/finishing_run.h"
#include "macos/finishing/finishing_step.h"
#include "macos/session/session_world.h"
#include "polish/settings.h"
#include "support/scoped_env.h"
#include "support/transcription_stand_in.h"

namespace quendle::macos::testing {

struct FinishingWorld : SessionWorld {
    FinishingWorld() {
        (void)config::DICTATION_SETTINGS().set_dictation_api_base_url(
            desktop_auth::built_in_service_origin(), quendle::testing::kServerId, false);
        control.finish_body = native_dictation_finalize_transcribe_and_finish;
        client.service.transcription().set_transcript("hello there");
        write_tone(temp / "tone.wav", 48000);
        sim::AppSetup editor_app;
        editor_app.bundle_id = "com.example.Editor";
        editor = platform.add_app(editor_app);
        platform.set_frontmost(editor);
        field = platform.focus_field(editor, sim::FieldSetup{});
    }
    ~FinishingWorld() { (void)polish::update(false, "standard"); }

    // Records for `held` of virtual time and stops.
    bool record_and_stop(std::chrono::milliseconds held) {
        if (!platform.play_file(temp / "tone.wav")) return false;
        press();
        if (!reaches("recording")) return false;
        clock.advance(held);
        return finish_native_dictation(app, std::nullopt, control) && reaches_stop();
    }
    // The stop measures the recording on the worker: time may move on only
    // once it published "transcribing".
    bool reaches_stop() {
        return eventually([&] {
            const auto all = phases();
            return std::find(all.begin(), all.end(), "transcribing") != all.end();
        });
    }
    // Lets the step's waits pass until it publishes `final` (a final phase by
    // default; nothing for any) and its thread has ended.
    std::optional<Json> settle(const std::set<std::string>& final = {"result", "error"}) {
        const bool ended = eventually([&] {
            auto s = last_state();
            const bool reached = final.empty() || (s && final.count((*s)["phase"]));
            if (reached && spawner.running() == 0) return true;
            if (clock.sleeping() > 0) clock.advance(kTranscriptionResendWait);
            return false;
        });
        if (!ended) return std::nullopt;
        return last_state();
    }
    std::optional<Json> dictate(std::chrono::milliseconds held) {
        if (!record_and_stop(held)) return std::nullopt;
        return settle();
    }
    std::size_t uploads(const char* path = quendle::testing::kSpeechmaticsBatchPath) {
        return client.service.requests(path).size();
    }
    std::string field_text() {
        auto state = platform.field(field);
        return state ? state->value : "<no field>";
    }
    std::string diagnostics() {
        std::ifstream in(temp / "state/com.quendle.desktop/speech-diagnostics.jsonl");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    quendle::testing::ScopedEnv state_home{"XDG_STATE_HOME", temp / "state"};
    std::int32_t editor = 0;
    qn::ElementRef field = 0;
};

}  // namespace quendle::macos::testing
