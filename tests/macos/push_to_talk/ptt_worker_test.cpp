/*
 * Checks how push-to-talk effects reach a recorder. The first test calls PttWorker directly, with
 * the machine's and the worker's state preset for each row. The others use PttStand, where an
 * operation changes the machine, its effect goes to a worker thread, and that thread drives one
 * recorder double owned by the fixture. Timers and graces run on a manual virtual clock while the
 * threads are real, so tests wait for recorded calls, pending timers or sleeping threads before
 * they move time or compare.
 */
#include "macos/push_to_talk/ptt_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "macos/push_to_talk/grace_timer.h"
#include "macos/push_to_talk/ptt_effects.h"
#include "shell/headless/headless_app.h"
#include "support/eventually.h"
#include "support/spawner_double.h"

namespace quendle::macos {
namespace {

using Calls = std::vector<std::string>;
using Transition = std::function<PttEffect(PushToTalk&)>;

using quendle::testing::eventually;

// The recorder double: every call is recorded; a start can fail, be held
// until released, or run a transition on another thread while it starts.
class RecorderDouble final : public PttRecorder {
  public:
    // Both fields are read without the lock, so a test has to set them before a start can run.
    bool start_succeeds = true;
    std::function<void()> while_starting;

    bool start(std::uint8_t mode, std::uint64_t session) override {
        // Recorded before the hook and the hold, so wait_for_calls(1) can return while the start
        // is still in progress. Tests that keep the worker busy depend on this.
        record("start(" + std::to_string(mode) + "," + std::to_string(session) + ")");
        // Runs without the double's lock held, so the hook may take its time or call the double
        // without blocking on it.
        if (while_starting) while_starting();
        std::unique_lock lock(mu_);
        // The wait gives up the lock while it blocks, so calls() and the other methods still work
        // during a held start.
        changed_.wait(lock, [&] { return !held_; });
        return start_succeeds;
    }
    void stop() override { record("stop"); }
    void stop_at_limit() override { record("stop_at_limit"); }
    void cancel() override { record("cancel"); }
    void set_mode(std::uint8_t mode) override { record("set_mode(" + std::to_string(mode) + ")"); }

    // Holds the starts that come after this call. The test must release them again, or the thread
    // inside start never returns.
    void hold_starts() {
        std::lock_guard lock(mu_);
        held_ = true;
    }
    void release_starts() {
        std::lock_guard lock(mu_);
        held_ = false;
        changed_.notify_all();
    }
    Calls calls() {
        std::lock_guard lock(mu_);
        // Returns a copy made under the lock, so a test can compare it while the worker goes on
        // recording.
        return calls_;
    }
    bool wait_for_calls(std::size_t n) {
        // True as soon as there are at least n calls. Surplus calls pass, so tests compare the
        // full list afterwards.
        return eventually([&] { return calls().size() >= n; });
    }

  private:
    void record(std::string call) {
        std::lock_guard lock(mu_);
        calls_.push_back(std::move(call));
    }
    // Guards the call list and the hold flag, which the worker's thread and the test's thread both
    // use.
    std::mutex mu_;
    std::condition_variable changed_;
    bool held_ = false;
    Calls calls_;
};

// What the factory hands the worker: a view of the test's one double.
class BoundRecorder final : public PttRecorder {
  public:
    // The factory must give away a unique_ptr, but the test still needs the recorded calls after
    // the worker has dropped it. This object is handed over in place of the double, which stays
    // with the fixture and has to outlive it.
    explicit BoundRecorder(RecorderDouble& target) : target_(target) {}
    bool start(std::uint8_t mode, std::uint64_t session) override {
        return target_.start(mode, session);
    }
    void stop() override { target_.stop(); }
    void stop_at_limit() override { target_.stop_at_limit(); }
    void cancel() override { target_.cancel(); }
    void set_mode(std::uint8_t mode) override { target_.set_mode(mode); }

  private:
    RecorderDouble& target_;
};

std::string optional_text(std::optional<std::uint64_t> value) {
    return value ? std::to_string(*value) : "-";
}

// An empty list becomes an empty string, which is how rows say that the recorder was not called.
std::string joined(const Calls& calls) {
    std::string out;
    for (const auto& call : calls) out += (out.empty() ? "" : " ") + call;
    return out;
}

TEST(PttWorker, HandlesEachEffect) {
    // The machine and the worker keep separate ideas of the session: the machine's changes with
    // the key press, the worker's when it handles the effect. Rows set them apart on purpose, for
    // instance recording 2 with active 1.
    struct Before {
        std::optional<std::uint64_t> recording;  // the machine's current session
        std::vector<std::uint64_t> cancelled;
        std::optional<std::uint64_t> active;  // the worker's
    };
    struct Row {
        const char* name;
        Before before;
        PttEffect effect;
        bool start_succeeds;
        // Runs on another thread while the recorder starts (PTT must be free);
        // its effect is handled next, as the channel would hand it over.
        Transition during_start;
        const char* calls;  // the recorder's, in order
        const char* after;
    };
    // Take the cancel during a start. The machine has recording=1 and the worker runs Start(0,1);
    // inside the recorder's start the hook cancels, so the recording is cleared and session 1 is
    // marked. Once start returns, the worker sees this, calls cancel and reports no started
    // session. The Cancel(1) handled next finds nothing active and just removes the mark, so the
    // recorder gets one cancel, not two.
    const Row rows[] = {
        {"a current start runs and is reported",
         {.recording = 1},
         PttEffect::start(0, 1),
         true,
         nullptr,
         "start(0,1)",
         "started=1 active=1 recording=1 cancelled="},
        {"a failed start is forgotten by the machine",
         {.recording = 1},
         PttEffect::start(0, 1),
         false,
         nullptr,
         "start(0,1)",
         "started=- active=- recording=- cancelled="},
        {"a start no longer current never reaches the recorder",
         {},
         PttEffect::start(1, 1),
         true,
         nullptr,
         "",
         "started=- active=- recording=- cancelled="},
        {"a cancel during the start cancels right after it; its Cancel only clears the mark",
         {.recording = 1},
         PttEffect::start(0, 1),
         true,
         [](PushToTalk& p) { return p.cancel_session(std::nullopt); },
         "start(0,1) cancel",
         "started=- active=- recording=- cancelled="},
        {"a finish during the start stops right after it; its Stop finds nothing",
         {.recording = 1},
         PttEffect::start(2, 1),
         true,
         [](PushToTalk& p) { return p.finish_session(1); },
         "start(2,1) stop",
         "started=- active=- recording=- cancelled="},
        {"a cancel during a start that fails leaves nothing to undo",
         {.recording = 1},
         PttEffect::start(0, 1),
         false,
         [](PushToTalk& p) { return p.cancel_session(1); },
         "start(0,1)",
         "started=- active=- recording=- cancelled="},
        {"Stop of the active session",
         {.active = 1},
         PttEffect::stop(1),
         true,
         nullptr,
         "stop",
         "started=- active=- recording=- cancelled="},
        {"Stop of another session",
         {.recording = 2, .active = 2},
         PttEffect::stop(1),
         true,
         nullptr,
         "",
         "started=- active=2 recording=2 cancelled="},
        {"StopAtLimit of the active session",
         {.active = 1},
         PttEffect::stop_at_limit(1),
         true,
         nullptr,
         "stop_at_limit",
         "started=- active=- recording=- cancelled="},
        {"StopAtLimit of another session",
         {.recording = 2, .active = 2},
         PttEffect::stop_at_limit(1),
         true,
         nullptr,
         "",
         "started=- active=2 recording=2 cancelled="},
        {"Cancel of the active session",
         {.cancelled = {1}, .active = 1},
         PttEffect::cancel(1),
         true,
         nullptr,
         "cancel",
         "started=- active=- recording=- cancelled="},
        {"Cancel of another session clears only its own mark",
         {.recording = 2, .cancelled = {1, 2}, .active = 2},
         PttEffect::cancel(1),
         true,
         nullptr,
         "",
         "started=- active=2 recording=2 cancelled=2"},
        {"SetMode of the active session keeps it active",
         {.recording = 1, .active = 1},
         PttEffect::set_mode(2, 1),
         true,
         nullptr,
         "set_mode(2)",
         "started=- active=1 recording=1 cancelled="},
        {"SetMode of another session",
         {.recording = 2, .active = 1},
         PttEffect::set_mode(2, 2),
         true,
         nullptr,
         "",
         "started=- active=1 recording=2 cancelled="},
    };
    for (const auto& row : rows) {
        Guarded<PushToTalk> ptt;
        ptt.with([&](PushToTalk& p) {
            p.recording = row.before.recording;
            // The highest session number used in the table, so the preset sessions count as
            // already given out.
            p.session_counter = 2;
            p.cancelled_sessions = row.before.cancelled;
        });
        RecorderDouble recorder;
        recorder.start_succeeds = row.start_succeeds;
        std::vector<PttEffect> produced;
        if (row.during_start) {
            recorder.while_starting = [&] {
                // A separate thread is needed: it can take the PTT lock only if the worker has let
                // go of it before it calls the recorder.
                auto other = std::async(std::launch::async, [&] {
                    return ptt.with([&](PushToTalk& p) { return row.during_start(p); });
                });
                // Ten seconds of real time, as no virtual clock takes part here. The limit turns a
                // lock held too long into a reported failure with the row's name.
                if (other.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                    ADD_FAILURE() << row.name << ": PTT was held while the recorder started";
                    return;
                }
                // Runs in the thread that called start, which is the test's own, so the vector
                // needs no lock.
                produced.push_back(other.get());
            };
        }
        PttWorker worker{row.before.active};
        const std::optional<std::uint64_t> started = worker.run(row.effect, ptt, recorder);
        // Handled after the first run has returned, as a channel would deliver an effect sent
        // during the start.
        for (const PttEffect& effect : produced) worker.run(effect, ptt, recorder);

        std::string after =
            "started=" + optional_text(started) + " active=" + optional_text(worker.active);
        ptt.with([&](PushToTalk& p) {
            after += " recording=" + optional_text(p.recording) + " cancelled=";
            for (std::size_t i = 0; i < p.cancelled_sessions.size(); ++i) {
                after += (i ? "," : "") + std::to_string(p.cancelled_sessions[i]);
            }
        });
        // The calls and the final state are checked apart, because a worker can make the right
        // calls and still leave a stale session or mark behind.
        EXPECT_EQ(joined(recorder.calls()), row.calls) << row.name;
        EXPECT_EQ(after, row.after) << row.name;
    }
}

// The machine, its channel and grace thread on virtual time, with real threads.
class PttStand : public ::testing::Test {
  protected:
    PttStand() {
        // Each recorder made by the factory points at the same double, so calls add up in one list
        // whichever recorder object receives them.
        effects_.set_recorder_factory(
            [this](shell::App&) { return std::make_unique<BoundRecorder>(recorder_); });
    }

    template <class Op>
    auto run(Op op) {
        // Takes the same route as production input: the operation runs on the machine under its
        // lock and the resulting effect is sent on. The operation's own result comes back, which
        // is why the return type varies between steps and bare effects.
        return transition(app_, op, effects_);
    }
    // Press and release Fn, then let the grace elapse: a dictation starts.
    PttEffect tap_and_wait_out_the_grace() {
        // The grace is declared elapsed by a direct call with the press's ticket. The clock does
        // not move and the grace thread is not involved, so the session starts at the current
        // virtual time.
        FnDownStep down = run([](PushToTalk& p) { return p.fn_down(false); });
        run([](PushToTalk& p) { return p.fn_up(); });
        // A press that stops a recording or clears a pending grace has no ticket, and the helper
        // then returns an empty effect.
        if (!down.ticket) return {};
        return run([t = *down.ticket](PushToTalk& p) { return p.grace_elapsed(t); });
    }
    std::optional<std::uint64_t> recording() {
        return ptt_.with([](PushToTalk& p) { return p.recording; });
    }

    // Order matters for these members: the effects refer to the clock, spawner and machine, and
    // the grace timer to the effects. Being declared later, they are built after what they use and
    // destroyed before it.
    VirtualClock clock_{0, VirtualClock::Mode::manual};
    testing::SpawnerDouble spawner_;
    Guarded<PushToTalk> ptt_;
    RecorderDouble recorder_;
    shell::headless::HeadlessApp app_{shell::Hooks{}};
    PttEffects effects_{ptt_, PttSeams{clock_, clock_, spawner_}};
    GraceTimer grace_{effects_};
};

TEST_F(PttStand, TheFirstEffectStartsTheWorkerAndTheLimitStopsFirst) {
    EXPECT_EQ(tap_and_wait_out_the_grace(), PttEffect::start(0, 1));
    ASSERT_TRUE(recorder_.wait_for_calls(1));
    // The call is recorded before start returns and the timers are armed after it, so the recorded
    // call alone does not prove that they exist.
    ASSERT_TRUE(eventually([&] { return clock_.pending_timers() == 2; }));
    EXPECT_EQ(clock_.scheduled_names(),
              (Calls{"quendle-native-recording-limit", "quendle-native-recording-cap"}));

    // One millisecond short of the limit the session must still run. Capture begins after this, so
    // it covers the last millisecond alone.
    clock_.advance(kRecordingLimit - Millis(1));
    EXPECT_EQ(recording(), 1u);
    setenv("QUENDLE_DEBUG", "", 1);
    ::testing::internal::CaptureStderr();
    clock_.advance(Millis(1));
    const std::string lines = ::testing::internal::GetCapturedStderr();
    unsetenv("QUENDLE_DEBUG");
    EXPECT_EQ(lines, "[quendle] native dictation: product duration reached, stopping\n");
    ASSERT_TRUE(recorder_.wait_for_calls(2));
    // The limit uses its own call instead of a plain stop. The wait above is needed because the
    // machine changes at once while the recorder is called on the worker's thread.
    EXPECT_EQ(recorder_.calls(), (Calls{"start(0,1)", "stop_at_limit"}));
    EXPECT_EQ(recording(), std::nullopt);
    // Two effects were handled but one thread was asked for, so the worker is kept between
    // effects.
    EXPECT_EQ(spawner_.asked(), (Calls{"quendle-ptt-recorder"}));
}

TEST_F(PttStand, TimersOfAnEarlierSessionDoNothing) {
    tap_and_wait_out_the_grace();
    ASSERT_TRUE(eventually([&] { return clock_.pending_timers() == 2; }));
    clock_.advance(Millis(100'000));
    run([](PushToTalk& p) { return p.finish_session(std::nullopt); });
    EXPECT_EQ(tap_and_wait_out_the_grace(), PttEffect::start(0, 2));
    // Finishing session 1 does not remove its timers: its two are still pending next to the two of
    // session 2.
    ASSERT_TRUE(eventually([&] { return clock_.pending_timers() == 4; }));

    // Session 1 started at 0 and session 2 at 100,000 ms, so the clock now reads 300,000. What
    // comes due belongs to session 1 and must leave session 2 recording. At 400,000 session 2 has
    // run equally long and is stopped by its own limit.
    clock_.advance(Millis(200'000));  // the first session's timers
    EXPECT_EQ(recording(), 2u);
    clock_.advance(Millis(100'000));  // the second's
    ASSERT_TRUE(recorder_.wait_for_calls(4));
    EXPECT_EQ(recorder_.calls(), (Calls{"start(0,1)", "stop", "start(0,2)", "stop_at_limit"}));
}

TEST_F(PttStand, WithoutARecorderEveryStartFailsAndArmsNothing) {
    // Shares the fixture's machine but has no recorder factory set, so the fixture's recorder must
    // not see a call.
    PttEffects bare(ptt_, PttSeams{clock_, clock_, spawner_});
    FnDownStep down = transition(
        app_, [](PushToTalk& p) { return p.fn_down(false); }, bare);
    transition(
        app_, [](PushToTalk& p) { return p.fn_up(); }, bare);
    // The machine still answers with Start, since it cannot know yet that there is no recorder.
    // The failure reaches it later from the worker, hence the wait below.
    EXPECT_EQ(transition(
                  app_, [t = *down.ticket](PushToTalk& p) { return p.grace_elapsed(t); }, bare),
              PttEffect::start(0, 1));
    ASSERT_TRUE(eventually([&] { return !recording().has_value(); }));
    // Timers belong to a start that succeeded; a failed one must leave none that could fire into a
    // later session.
    EXPECT_EQ(clock_.pending_timers(), 0u);
    // Forgotten, so the next press arms a new grace instead of stopping.
    EXPECT_TRUE(transition(
                    app_, [](PushToTalk& p) { return p.fn_down(false); }, bare)
                    .ticket);
    EXPECT_TRUE(recorder_.calls().empty());
}

TEST_F(PttStand, AWorkerThatCannotStartDropsEveryEffect) {
    spawner_.refuse("quendle-ptt-recorder");
    EXPECT_EQ(tap_and_wait_out_the_grace(), PttEffect::start(0, 1));
    // No worker ran, so nothing told the machine that the start was lost. It still holds session
    // 1, and the next press therefore stops it.
    EXPECT_EQ(run([](PushToTalk& p) { return p.fn_down(false); }).effect, PttEffect::stop(1));
    // Asked once for two effects: after the refusal the second effect is dropped without another
    // attempt.
    EXPECT_EQ(spawner_.asked(), (Calls{"quendle-ptt-recorder"}));
    EXPECT_TRUE(recorder_.calls().empty());
}

TEST_F(PttStand, EffectsFromSeveralThreadsArriveInTransitionOrder) {
    // Hold Fn past the grace so that every chord switches the running
    // recording's mode, and keep the worker busy in the start meanwhile.
    recorder_.hold_starts();
    FnDownStep down = run([](PushToTalk& p) { return p.fn_down(false); });
    // Fn is never released in this test. A release after a chord would stop the recording and add
    // a call to the list.
    run([t = *down.ticket](PushToTalk& p) { return p.grace_elapsed(t); });
    ASSERT_TRUE(recorder_.wait_for_calls(1));

    // Needs no lock of its own, because the operations that append to it run one at a time inside
    // the transition.
    std::vector<std::uint8_t> transition_order;  // written under the PTT lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Gives each chord its own mode from 1 to 200: thread 0 uses 1 to 50 and thread 3
                // ends at 3 * 50 + 49 + 1 = 200, which still fits in eight bits. Distinct values
                // make a swap of two effects visible.
                const auto mode = static_cast<std::uint8_t>(t * 50 + i + 1);
                run([&, mode](PushToTalk& p) {
                    transition_order.push_back(mode);
                    return p.chord(mode);
                });
            }
        });
    }
    // Joined before the start is released, so all 200 mode changes are queued behind it and the
    // order vector is no longer written when it is read.
    for (auto& thread : threads) thread.join();
    recorder_.release_starts();

    // One start plus 200 mode changes.
    ASSERT_TRUE(recorder_.wait_for_calls(201));
    Calls expected{"start(0,1)"};
    for (std::uint8_t mode : transition_order) {
        expected.push_back("set_mode(" + std::to_string(mode) + ")");
    }
    EXPECT_EQ(recorder_.calls(), expected);
}

TEST_F(PttStand, OneGraceThreadFiresEachGrace200msAfterItsPress) {
    FnDownStep first = run([](PushToTalk& p) { return p.fn_down(false); });
    grace_.arm(app_, *first.ticket);
    // The grace thread must be asleep on its first deadline before time moves, or its wait could
    // begin late.
    ASSERT_TRUE(eventually([&] { return clock_.sleeping() == 1; }));
    clock_.advance(Millis(50));
    // A later grace, made current by hand once the first has fired.
    const GraceTicket later{7, 3};
    // Armed at 50 ms, so it is due at 250 while the first is due at 200. The steps below stop at
    // 199 and 200, then at 249 and 250.
    grace_.arm(app_, later);

    clock_.advance(Millis(149));
    EXPECT_EQ(recording(), std::nullopt);
    clock_.advance(Millis(1));
    ASSERT_TRUE(recorder_.wait_for_calls(1));
    EXPECT_EQ(recorder_.calls(), (Calls{"start(0,1)"}));
    ASSERT_TRUE(eventually([&] { return clock_.pending_timers() == 2; }));  // start handled

    // Puts the machine in the state in which the second ticket is valid: a grace pending, both
    // generations equal to the ticket's, and no recording in the way. Without this the ticket
    // would count as outdated and start nothing.
    ptt_.with([&](PushToTalk& p) {
        p.recording.reset();
        p.grace_pending = true;
        p.press_generation = later.press_generation;
        p.chord_generation = later.chord_generation;
    });
    // The same thread goes back to sleep for the second deadline; moving time earlier could miss
    // it.
    ASSERT_TRUE(eventually([&] { return clock_.sleeping() == 1; }));
    clock_.advance(Millis(49));
    EXPECT_EQ(recording(), std::nullopt);
    clock_.advance(Millis(1));
    ASSERT_TRUE(recorder_.wait_for_calls(2));
    EXPECT_EQ(recorder_.calls(), (Calls{"start(0,1)", "start(0,2)"}));
    // The grace thread appears once for two graces, so the second was queued to the running
    // thread.
    EXPECT_EQ(spawner_.asked(), (Calls{"quendle-fn-action", "quendle-ptt-recorder"}));
}

TEST_F(PttStand, AGraceWhoseThreadCannotStartIsDropped) {
    spawner_.refuse("quendle-fn-action");
    FnDownStep down = run([](PushToTalk& p) { return p.fn_down(false); });
    grace_.arm(app_, *down.ticket);
    run([](PushToTalk& p) { return p.fn_up(); });
    // Far beyond the 200 ms grace, so the missing recording is due to the refused thread and not
    // to a delay still running.
    clock_.advance(Millis(1000));
    EXPECT_EQ(recording(), std::nullopt);

    // The lost grace still counts as pending, so the next press only clears
    // it; the one after arms a grace that a new thread serves.
    spawner_.allow("quendle-fn-action");
    // This press finds the lost grace still pending and clears it, as a quick second press would,
    // so it returns no ticket.
    EXPECT_FALSE(run([](PushToTalk& p) { return p.fn_down(false); }).ticket);
    run([](PushToTalk& p) { return p.fn_up(); });
    down = run([](PushToTalk& p) { return p.fn_down(false); });
    grace_.arm(app_, *down.ticket);
    ASSERT_TRUE(eventually([&] { return clock_.sleeping() == 1; }));
    clock_.advance(Millis(200));
    ASSERT_TRUE(recorder_.wait_for_calls(1));
    EXPECT_EQ(recorder_.calls(), (Calls{"start(0,1)"}));
    // The first request was refused and the second came with the next arm, so a failed start of
    // the thread is tried again, unlike the recorder worker's.
    EXPECT_EQ(spawner_.asked(),
              (Calls{"quendle-fn-action", "quendle-fn-action", "quendle-ptt-recorder"}));
}

}  // namespace
}  // namespace quendle::macos
