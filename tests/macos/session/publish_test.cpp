/*
 * Checks how publish_native turns a session's phase into the "dictation-state" event that the page
 * receives, when the overlay appears with it, and when the phase is counted for usage.
 * PublishWorld resets the process-wide snapshot store, opens the readiness gate for "scope-1" and
 * starts a headless app with a main and an overlay window. The tests then publish phases and read
 * back the events that reached "main". An event is sent only for a snapshot the store accepts, so
 * the order of the calls within a test matters.
 */
#include "macos/session/publish.h"

#include <gtest/gtest.h>

#include "analytics/service/account_binding.h"
#include "analytics/service_fixture.h"
#include "analytics/voice/trackers.h"
#include "app/lifecycle.h"
#include "config/app_config.h"
#include "dictation_state/auth_epoch.h"
#include "dictation_state/readiness_gate.h"
#include "dictation_state/store.h"
#include "shell/headless/headless_app.h"

namespace quendle::macos {
namespace {

using dictation_state::Phase;

struct PublishWorld {
    PublishWorld() {
        // The store belongs to the process. Without the reset, sequence numbers and the last
        // session of an earlier test would decide what is accepted here.
        dictation_state::DICTATION_STATE().with([](auto& s) { s = {}; });
        // No blocking reason and a known scope: the gate is open for "scope-1".
        dictation_state::NATIVE_DICTATION_GATE().with(
            [](dictation_state::NativeDictationGate& g) { g.apply(std::nullopt, "scope-1"); });
        (void)app.start(config::main_window_config());
        (void)app.create_window(app::overlay_window_config());
    }
    // Payloads are returned in the order in which the window received them.
    std::vector<Json> states() {
        std::vector<Json> out;
        for (const auto& [event, payload] : app.received_events("main"))
            if (event == "dictation-state") out.push_back(payload);
        return out;
    }
    bool overlay_visible() { return app.window_state(shell::kOverlayLabel).visible; }

    shell::headless::HeadlessApp app{shell::Hooks{}};
};

TEST(PublishNative, ModeNames) {
    EXPECT_EQ(native_mode_name(0), "dictation");
    EXPECT_EQ(native_mode_name(1), "assistant");
    EXPECT_EQ(native_mode_name(2), "translation");
    // A number outside the known modes falls back to dictation instead of failing.
    EXPECT_EQ(native_mode_name(7), "dictation");
}

TEST(PublishNative, AnUpdateOfOnlyTheTargetLanguageShowsNothing) {
    PublishWorld w;
    dictation_state::NativeUpdate update;
    update.target_language = "zh";
    // The final argument is false here and the overlay stays hidden; the next test passes true and
    // it appears.
    publish_native(w.app, 3, 7, std::nullopt, Phase::recording, update, false);
    auto states = w.states();
    ASSERT_EQ(states.size(), 1u);
    auto expected = dictation_state::DictationSnapshot::create(3, "dictation", Phase::recording);
    // The first accepted snapshot after the reset gets sequence number 1, which create() does not
    // fill in.
    expected.seq = 1;
    EXPECT_EQ(states[0], expected.to_json());
    // Without an owner the scope is null, yet the epoch is still given: the current one, as
    // decimal text.
    EXPECT_EQ(states[0]["localScopeId"], nullptr);
    EXPECT_EQ(states[0]["authEpoch"], std::to_string(dictation_state::auth_epoch()));
    EXPECT_EQ(states[0]["polishStatus"], "not_requested");
    EXPECT_FALSE(w.overlay_visible());
}

TEST(PublishNative, AnOwnerGivesScopeAndEpochAndTheUpdateIsCopied) {
    PublishWorld w;
    const std::uint64_t epoch = dictation_state::auth_epoch();
    dictation_state::NativeUpdate update;
    update.device_name = "Mic";
    update.started_at_ms = 10;
    update.limit_ms = 300000;
    update.notice = dictation_state::Coded("limit_reached");
    // Mode 1 must come out as "assistant", and the scope and epoch must be those of the owner.
    publish_native(w.app, 3, 1, dictation_state::CapturedOwner{"scope-1", "tamselflow", epoch},
                   Phase::transcribing, update, true);
    auto s = w.states().at(0);
    EXPECT_EQ(s["mode"], "assistant");
    EXPECT_EQ(s["localScopeId"], "scope-1");
    EXPECT_EQ(s["authEpoch"], std::to_string(epoch));
    EXPECT_EQ(s["deviceName"], "Mic");
    EXPECT_EQ(s["startedAtMs"], 10);
    EXPECT_EQ(s["limitMs"], 300000);
    // A code without parameters is written with no "params" key at all.
    EXPECT_EQ(s["notice"], (Json{{"code", "limit_reached"}}));
    EXPECT_TRUE(w.overlay_visible());
}

TEST(PublishNative, ARefusedSnapshotIsDroppedWithoutTheOverlay) {
    PublishWorld w;
    const std::uint64_t old_epoch = dictation_state::auth_epoch();
    publish_native(w.app, 3, 0, std::nullopt, Phase::recording, {}, false);
    (void)dictation_state::bump_auth_epoch();
    publish_native(w.app, 4, 0, std::nullopt, Phase::recording, {}, false);
    // This names an older session and an older epoch than the snapshot before it. It is refused,
    // so three calls give two events, and the true at the end must not raise the overlay.
    publish_native(w.app, 3, 0, dictation_state::CapturedOwner{"scope-1", "tamselflow", old_epoch},
                   Phase::transcribing, {}, true);
    EXPECT_EQ(w.states().size(), 2u);
    EXPECT_FALSE(w.overlay_visible());
}

// Usage is observed through the tracker map: a reported "recording" phase leaves an entry under
// its session id.
TEST(PublishNative, OnlyTheCurrentAccountsPhasesAreReportedForUsage) {
    namespace service = analytics::service;
    PublishWorld w;
    service::testing::ServiceHarness h;
    // The process's slot keeps the service after the test, and with it the
    // harness's clock: no flush loop may run on that clock once it is gone.
    service::testing::KeptSpawner spawner;
    auto seams = h.seams();
    // The spawner has to be in the seams before open(), which receives them.
    seams.spawner = &spawner;
    h.service = service::AnalyticsService::open(h.dir(), service::testing::test_config(), seams);
    // Ties the profile and scope used by `current` below to an account, so that its phases have
    // somewhere to be counted.
    service::bind_account_profile("tamselflow", "acct-1", "scope-1", "a@example.com",
                                  Json::object());
    ASSERT_TRUE(service::AnalyticsService::publish(h.service, service::SERVICE(),
                                                   service::PENDING_ACCOUNT()));
    // The lookup runs inside with(), so the map is not touched outside its lock.
    auto tracked = [](std::uint64_t session) {
        return analytics::voice::trackers().with(
            [&](analytics::voice::TrackerMap& m) { return m.contains(session); });
    };

    const std::uint64_t epoch = dictation_state::auth_epoch();
    const dictation_state::CapturedOwner current{"scope-1", "tamselflow", epoch};
    publish_native(w.app, 41, 0, current, Phase::recording, {}, false);
    EXPECT_TRUE(tracked(41));

    (void)dictation_state::bump_auth_epoch();
    // The same owner is now one epoch behind. The snapshot goes out because its session is newer
    // than 41, but no tracker is made.
    publish_native(w.app, 42, 0, current, Phase::recording, {}, false);
    EXPECT_FALSE(tracked(42)) << "an owner of an older epoch reports nothing";
    EXPECT_EQ(w.states().size(), 2u) << "but its snapshot is still offered";
}

}  // namespace
}  // namespace quendle::macos
