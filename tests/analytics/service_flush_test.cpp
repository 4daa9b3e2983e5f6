/*
 * Checks when queued envelopes are uploaded, what each outcome does to the queue, and how an
 * upload or a wait is cut short. Most tests call flush_pass() themselves on virtual time: they
 * capture, advance the clock past the batch window, run a pass, then count uploads and pending
 * envelopes. Cancellation tests use the harness hook that runs inside an upload, so the preference
 * can change while a batch is out. The exit tests call flush_for(), in one case beside a real loop
 * thread that must be stopped and joined before the harness goes.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "service_fixture.h"

namespace quendle::analytics::service {
namespace {

using testing::ServiceHarness;
using transport::Rejected;
using transport::RetryAfter;
using transport::Sent;

// Repeated app_opened events carry no id, so none is refused as a duplicate. A failed assertion
// leaves this helper only; the calling test goes on.
void capture_n(ServiceHarness& h, int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(h.capture_app_opened());
}

// Five envelopes do not fill a batch, so they wait until they are 10,000 ms old: nothing goes at
// 9,999 ms, all five go one millisecond later.
TEST(AnalyticsFlush, FewEnvelopesWaitForTheBatchWindow) {
    ServiceHarness h;
    h.open();
    capture_n(h, 5);
    h.service->flush_pass();
    h.clock.advance(Millis(9'999));
    h.service->flush_pass();
    EXPECT_EQ(h.upload_count(), 0u) << "the window is open for 9,999 ms only";
    h.clock.advance(Millis(1));
    h.service->flush_pass();
    ASSERT_EQ(h.upload_count(), 1u);
    EXPECT_EQ(h.uploads[0].size(), 5u);
    EXPECT_EQ(h.pending(), 0u);
}

TEST(AnalyticsFlush, ABacklogGoesOutOneBatchPerPass) {
    ServiceHarness h;
    h.open();
    capture_n(h, 45);
    h.clock.advance(Millis(10'000));
    // The 45 envelopes leave as 20, 20 and 5. The last batch is not full, but by then its
    // envelopes are 12,000 ms old, well past the window.
    for (int pass = 0; pass < 3; ++pass) {
        h.service->flush_pass();
        h.clock.advance(Millis(1'000));
    }
    ASSERT_EQ(h.upload_count(), 3u);
    EXPECT_EQ(h.uploads[0].size(), 20u);
    EXPECT_EQ(h.uploads[1].size(), 20u);
    EXPECT_EQ(h.uploads[2].size(), 5u);
    EXPECT_EQ(h.pending(), 0u);
    // Snapshots are written in the background, so the file may be read only once the newest one is
    // down.
    h.settle();
    EXPECT_NE(testing::read_text(h.state_file()).find("\"events\":[]"), std::string::npos)
        << "the acknowledgement was saved";
}

TEST(AnalyticsFlush, OutcomesOfAnUpload) {
    struct Case {
        const char* name;
        transport::SendOutcome answer;
        std::size_t pending_after;
        std::size_t uploads_after_3000_ms;  // counting the first
    };
    const Case cases[] = {
        {"Sent acknowledges the batch", Sent{}, 0, 1},
        {"Rejected drops the batch for good", Rejected{}, 0, 1},
        {"RetryAfter 3,000 ms keeps it and holds every batch that long", RetryAfter{3'000}, 5, 2},
    };
    for (const auto& c : cases) {
        ServiceHarness h;
        h.open();
        capture_n(h, 5);
        h.clock.advance(Millis(10'000));
        h.answers.push_back(c.answer);
        h.service->flush_pass();
        EXPECT_EQ(h.pending(), c.pending_after) << c.name;
        // For RetryAfter the hold ends at 2,999 + 1 = 3,000 ms and the second upload appears.
        // After Sent and Rejected the queue is empty, so the count stays at 1.
        h.clock.advance(Millis(2'999));
        h.service->flush_pass();
        EXPECT_EQ(h.upload_count(), 1u) << c.name << ": nothing within 2,999 ms";
        h.clock.advance(Millis(1));
        h.service->flush_pass();
        EXPECT_EQ(h.upload_count(), c.uploads_after_3000_ms) << c.name;
    }
}

// The clock moves 20,000 ms, twice the window, so waiting for a batch cannot be why nothing is
// uploaded.
TEST(AnalyticsFlush, NothingIsTakenWhileOffOrWithoutSettings) {
    ServiceHarness off;
    off.open();
    capture_n(off, 3);
    ASSERT_TRUE(off.service->set_enabled(false));
    ServiceHarness bare;
    bare.open(std::nullopt);
    EXPECT_FALSE(bare.capture_app_opened()) << "no settings: nothing is queued";
    for (ServiceHarness* h : {&off, &bare}) {
        h->clock.advance(Millis(20'000));
        h->service->flush_pass();
        EXPECT_EQ(h->upload_count(), 0u);
    }
}

TEST(AnalyticsFlush, SwitchingOffDuringAHeldUploadAbandonsItAndChangesNothing) {
    ServiceHarness h;
    h.open();
    capture_n(h, 5);
    h.clock.advance(Millis(10'000));
    // A promise can be set once, so a second upload in this test would throw.
    std::promise<void> arrived;
    h.during = [&](AbandonSignal& abandon) -> std::optional<transport::SendOutcome> {
        arrived.set_value();
        while (!abandon.abandoned()) std::this_thread::yield();
        return std::nullopt;
    };
    // Needs its own thread: a deferred call would not start before pass.get(), and the wait for
    // arrival would hang.
    auto pass = std::async(std::launch::async, [&] { h.service->flush_pass(); });
    // Ensures that the switch meets an upload already under way instead of leaving a signal for a
    // later one.
    arrived.get_future().wait();
    ASSERT_TRUE(h.service->set_enabled(false));
    // Taken after the switch has returned, so the switch's own save is already counted.
    const std::uint64_t saved = h.service->storage().submitted();
    pass.get();
    EXPECT_EQ(h.pending(), 0u) << "the switch cleared the queue";
    EXPECT_EQ(h.service->storage().submitted(), saved) << "the abandoned pass saves nothing";
}

TEST(AnalyticsFlush, ARememberedCancelAbandonsTheNextUploadAsItStarts) {
    ServiceHarness h;
    h.open();
    // Both switches happen while no upload is running, so the cancel has nothing to stop and is
    // kept for the next one.
    ASSERT_TRUE(h.service->set_enabled(false));
    ASSERT_TRUE(h.service->set_enabled(true));
    capture_n(h, 5);
    h.clock.advance(Millis(10'000));
    const std::uint64_t saved = h.service->storage().submitted();
    h.service->flush_pass();
    EXPECT_EQ(h.upload_count(), 0u) << "abandoned before a byte went out";
    EXPECT_EQ(h.pending(), 5u);
    EXPECT_GT(h.service->storage().submitted(), saved) << "the pass saves as for any outcome";
    // No time passes between the passes: the cancel was used up by the first one and sets no
    // back-off.
    h.service->flush_pass();
    EXPECT_EQ(h.upload_count(), 1u) << "the following pass sends the batch";
    EXPECT_EQ(h.pending(), 0u);
}

TEST(AnalyticsFlush, AnOutcomeUnderAnOlderPreferenceIsDiscarded) {
    ServiceHarness h;
    h.open();
    capture_n(h, 5);
    h.clock.advance(Millis(10'000));
    // The preference is set (to the same value) while the batch is out: the
    // acknowledgement must not touch what the queue holds now.
    h.during = [&](AbandonSignal&) -> std::optional<transport::SendOutcome> {
        // The join returns only if the switch can finish while the pass is waiting for its upload,
        // so the pass must not hold a lock that set_enabled() needs.
        std::thread([&] { ASSERT_TRUE(h.service->set_enabled(true)); }).join();
        return Sent{};
    };
    h.service->flush_pass();
    EXPECT_EQ(h.upload_count(), 1u);
    // Sent would normally remove all five; they stay because the preference was set again after
    // the batch was taken.
    EXPECT_EQ(h.pending(), 5u);
}

TEST(AnalyticsNotification, SignalsAreRememberedOnceAndWaitsEndOnVirtualTime) {
    // In manual mode time moves only through advance(), so the wait below cannot end by itself.
    VirtualClock clock(0, VirtualClock::Mode::manual);
    Notification wake;
    wake.notify();
    wake.notify();
    wake.wait_for(Millis(1'000), &clock);  // the remembered signal ends it at once
    // The two notifications counted as one and the first wait used it up, so this wait has to
    // register a timer. The loop below holds back advance() until that timer exists.
    auto waiting = std::async(std::launch::async, [&] { wake.wait_for(Millis(1'000), &clock); });
    while (clock.pending_timers() == 0) std::this_thread::yield();
    clock.advance(Millis(999));
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock.advance(Millis(1));
    waiting.get();

    Notification cancel;
    bool fired = false;
    ASSERT_TRUE(cancel.listen([&] { fired = true; }));
    cancel.notify();
    EXPECT_TRUE(fired);
    EXPECT_TRUE(cancel.unlisten());
    cancel.notify();
    // The earlier notification reached the listener and was not kept; this one found none, so
    // listen() reports it by returning false.
    EXPECT_FALSE(cancel.listen([] {})) << "a signal given while nobody listened is kept";
}

// The flush loop on its own thread, as the published service runs it.
struct RunningLoop {
    explicit RunningLoop(AnalyticsService& s) : service(s), thread([&] { s.run_flush_loop(); }) {}
    // stop() has to come first: join() waits for run_flush_loop() to return.
    ~RunningLoop() {
        service.stop();
        thread.join();
    }
    AnalyticsService& service;
    std::thread thread;
};

TEST(AnalyticsExitFlush, SendsAtOnceAndReturnsWhenTheQueueIsEmpty) {
    ServiceHarness h(VirtualClock::Mode::manual);
    h.open();
    capture_n(h, 5);
    {
        // The inner scope stops and joins the loop before the file is read further down.
        RunningLoop loop(*h.service);
        auto exit_flush =
            std::async(std::launch::async, [&] { h.service->flush_for(Millis(1'000)); });
        // The loop sends on the wake, long before the window has passed; the
        // exit flush notices at its next 10 ms look.
        while (h.pending() != 0) std::this_thread::yield();
        auto done = [&] {
            return exit_flush.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        };
        while (!done() && h.clock.sleeping() == 0) std::this_thread::yield();
        // Advances one 10 ms look, and only if the exit flush is asleep. If it saw the empty queue
        // at its first look, no time passes, hence a limit of 10 and not an exact value.
        if (!done()) h.clock.advance(Millis(10));
        exit_flush.get();
        EXPECT_LE(h.clock.steady_ms(), 10u);
    }
    ASSERT_EQ(h.upload_count(), 1u);
    EXPECT_FALSE(h.service->with_state([](State& s) { return s.flush_requested; }));
    // A clean exit leaves no acknowledged envelope behind in the file.
    const std::string saved = testing::read_text(h.state_file());
    EXPECT_NE(saved.find("\"events\":[]"), std::string::npos) << saved.substr(0, 300);
}

// The back-off of 3,000 ms outlasts the 1,000 ms cap, so the flush gives up without a second
// upload. The automatic clock moves on during its waits; the 100 ms of slack leave room for its
// polling steps.
TEST(AnalyticsExitFlush, UnderBackOffItWaitsOneSecondAtMost) {
    ServiceHarness h;
    h.open();
    capture_n(h, 5);
    h.clock.advance(Millis(10'000));
    h.answers.push_back(RetryAfter{3'000});
    h.service->flush_pass();
    const std::uint64_t start = h.clock.steady_ms();
    h.service->flush_for(Millis(5'000));
    const std::uint64_t waited = h.clock.steady_ms() - start;
    EXPECT_GE(waited, 1'000u);
    EXPECT_LT(waited, 1'100u) << "a 5 s timeout still waits at most 1 s";
    EXPECT_EQ(h.upload_count(), 1u);
    EXPECT_FALSE(h.service->with_state([](State& s) { return s.flush_requested; }));
}

TEST(AnalyticsExitFlush, ReturnsAtOnceWithNothingToSend) {
    ServiceHarness empty;
    empty.open();
    ServiceHarness off;
    off.open();
    capture_n(off, 2);
    ASSERT_TRUE(off.service->set_enabled(false));
    ServiceHarness bare;
    bare.open(std::nullopt);
    // An empty queue, a queue cleared by switching off and a service without settings: in none of
    // them may the flush sleep even once, so the clock must not move.
    for (ServiceHarness* h : {&empty, &off, &bare}) {
        const std::uint64_t start = h->clock.steady_ms();
        h->service->flush_for(Millis(1'000));
        EXPECT_EQ(h->clock.steady_ms(), start);
        EXPECT_FALSE(h->service->with_state([](State& s) { return s.flush_requested; }));
    }
}

}  // namespace
}  // namespace quendle::analytics::service
