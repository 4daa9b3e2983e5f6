// Usage analytics from capture to the vendor's batch endpoint, through the
// HTTPS stand-in and the real upload, across process restarts.

#include <gtest/gtest.h>

#include <future>

#include "analytics/voice/trackers.h"
#include "service_fixture.h"
#include "support/analytics_stand_in.h"
#include "support/killed_helper.h"

namespace quendle::analytics::service {
namespace {

using quendle::testing::AnalyticsStandIn;
using quendle::testing::kBatchPath;
using testing::KeptSpawner;
using testing::ServiceHarness;

// One start of the application in `h`'s directory, uploading to `vendor`.
void start(ServiceHarness& h, AnalyticsStandIn& vendor, KeptSpawner& spawner) {
    auto seams = h.seams();
    seams.spawner = &spawner;
    seams.upload = [&vendor](const transport::Config& config,
                             const std::vector<queue::Envelope>& batch, AbandonSignal& abandon) {
        return transport::send(config, batch, vendor.client_options(), &abandon);
    };
    h.service = AnalyticsService::open(h.dir(), testing::test_config(), seams);
}

void pass_after_the_window(ServiceHarness& h) {
    // Moves the harness clock ten seconds ahead and runs the pass directly, so no test waits that
    // long.
    h.clock.advance(Millis(10'000));
    h.service->flush_pass();
}

TEST(AnalyticsEndToEnd, ABoundDictationReachesTheVendorInOrder) {
    AnalyticsStandIn vendor;
    ServiceHarness h;
    KeptSpawner spawner;
    ServiceSlot slot;
    PendingAccountSlot pending;
    // Bound while the service slot is still empty, so the account waits in `pending` until publish
    // receives it together with the service.
    bind_account_profile("tamselflow", "acct-1", "scope-1", "a@example.com",
                         Json{{"latest", {{"utm_source", "ads"}}}}, pending, slot);
    start(h, vendor, spawner);
    ASSERT_TRUE(AnalyticsService::publish(h.service, slot, pending));

    Guarded<voice::TrackerMap> trackers;
    voice::VoiceSeams seams{&trackers, &slot, &h.clock};
    // The four observations share the id 7 and the scope of the bound account, so they describe
    // one dictation from recording to insertion.
    voice::observe(7, "dictation", "scope-1", "recording", {}, {}, {}, seams);
    voice::observe(7, "dictation", "scope-1", "transcribing", {}, {}, {}, seams);
    voice::observe(7, "dictation", "scope-1", "asr_completed", {}, {}, 11, seams);
    voice::observe(7, "dictation", "scope-1", "result", "inserted", {}, 11, seams);
    pass_after_the_window(h);

    EXPECT_EQ(vendor.events(),
              (std::vector<std::string>{"$identify", "$identify", "app_opened",
                                        "voice_session_started", "transcription_completed",
                                        "text_insertion_finished", "voice_session_finished"}));
    const auto batches = vendor.batches();
    // All seven events must travel in a single batch.
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].api_key, "phc_testkey");
    EXPECT_EQ(batches[0].host, "us.i.posthog.com");
    // The first identify event carries the earlier anonymous id, which ties it to the account; the
    // second carries the email as a person property.
    EXPECT_TRUE(batches[0].envelopes[0]["properties"].contains("$anon_distinct_id"));
    EXPECT_EQ(batches[0].envelopes[1]["properties"]["$set"]["email"], "a@example.com");
    for (const Json& e : batches[0].envelopes)
        EXPECT_EQ(e["distinct_id"], "tamselflow:acct-1") << e.dump();
    EXPECT_EQ(h.pending(), 0u);
}

// Starts the writer and kills it once its event is on disk; returns the
// event's uuid.
std::string capture_and_kill(const std::string& dir) {
    // The failure check here is not fatal because the fatal form only works in functions returning
    // void. The caller checks the returned line instead.
    const auto run =
        quendle::testing::run_until_first_line_then_kill({QUENDLE_ANALYTICS_CAPTURE_WRITER, dir});
    EXPECT_TRUE(run.killed);
    return run.first_line;
}

TEST(AnalyticsEndToEnd, AnEventOfAKilledProcessIsUploadedOnceByTheNext) {
    AnalyticsStandIn vendor;
    KeptSpawner spawner;
    ServiceHarness next;
    const std::string uuid = capture_and_kill(next.dir());
    // A UUID written with hyphens has 36 characters.
    ASSERT_EQ(uuid.size(), 36u) << "the writer printed nothing";
    // The writer stamped its event with the real time; the next start reads
    // the same wall clock.
    next.clock.set_wall_ms(system_clock().wall_ms());

    start(next, vendor, spawner);
    // This process has captured nothing itself, so the one pending event must have been read from
    // the killed writer's directory.
    ASSERT_EQ(next.pending(), 1u) << testing::read_text(next.state_file());
    // The second pass is there to catch a repeat upload of an event that was already acknowledged.
    pass_after_the_window(next);
    pass_after_the_window(next);
    next.settle();

    // Dropped before the restart because start opens the new service before assigning it;
    // otherwise both would be open on the same directory.
    next.service.reset();  // the process ends
    start(next, vendor, spawner);
    EXPECT_EQ(next.pending(), 0u) << "the acknowledgement was saved";
    pass_after_the_window(next);

    // Three passes and a restart later, there is still one batch with one event, under the uuid
    // the writer printed.
    ASSERT_EQ(vendor.batches().size(), 1u);
    ASSERT_EQ(vendor.batches()[0].envelopes.size(), 1u);
    EXPECT_EQ(vendor.batches()[0].envelopes[0]["uuid"], uuid);
}

TEST(AnalyticsEndToEnd, SwitchedOffDuringAHeldUploadThenRestartedSendsNothing) {
    AnalyticsStandIn vendor;
    KeptSpawner spawner;
    ServiceHarness h;
    start(h, vendor, spawner);
    h.sign_in();
    ASSERT_TRUE(h.capture_app_opened());
    // The hold is set up before the pass starts, so its request cannot be answered first.
    auto hold = vendor.hold(kBatchPath);
    h.clock.advance(Millis(10'000));
    // Runs on another thread because the pass blocks for as long as its request is held.
    auto pass = std::async(std::launch::async, [&] { h.service->flush_pass(); });
    // Waiting for the request to arrive makes sure the switch-off happens during the upload and
    // not before it.
    ASSERT_TRUE(hold->wait_arrived());
    ASSERT_TRUE(h.service->set_enabled(false));
    // This has to come before the release: the pass must end while its request is still
    // unanswered.
    pass.get();  // abandoned at once: the held request is never answered
    hold->release();
    h.settle();

    h.service.reset();  // the process ends
    start(h, vendor, spawner);
    // The switch-off must survive the restart, with the queue empty and new captures refused.
    EXPECT_FALSE(h.service->enabled());
    EXPECT_EQ(h.pending(), 0u);
    EXPECT_FALSE(h.capture_app_opened());
    pass_after_the_window(h);
    EXPECT_EQ(vendor.requests(kBatchPath).size(), 1u) << "only the abandoned one";
}

}  // namespace
}  // namespace quendle::analytics::service
