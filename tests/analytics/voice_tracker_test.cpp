/*
 * Follows voice sessions from reported phases to the analytics events they produce. The first
 * tests feed a VoiceTracker directly with phases and times; the later ones call the free
 * functions, which look a session's tracker up in a shared map and pass its events to the
 * published service. A tracker yields nothing before its "recording" phase and nothing more once
 * its session has finished. Measures such as durations and request starts must be stored before
 * the phase whose event carries them.
 */
#include <gtest/gtest.h>

#include "analytics/contracts.h"
#include "analytics/voice/auth_transition.h"
#include "analytics/voice/measures.h"
#include "analytics/voice/trackers.h"
#include "service_fixture.h"

namespace quendle::analytics::voice {
namespace {

using service::testing::ServiceHarness;
using Opt = std::optional<std::string_view>;

// The arguments of one observe() call apart from the time, which the test loop supplies. The
// defaults let a row name just the phase.
struct Phase {
    std::string_view phase;
    Opt delivery = std::nullopt;
    Opt error = std::nullopt;
    std::optional<std::uint64_t> count = std::nullopt;
};

// "name" or "name(outcome/stage/error)" for each event produced, in order.
std::vector<std::string> summary(const std::vector<SortedJson>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        std::string s = e["event"].get<std::string>();
        const SortedJson& p = e["properties"];
        if (s == "voice_session_finished") {
            s += "(" + p["outcome"].get<std::string>();
            // The stage and the error code are read as a pair: an event that has a stage is
            // expected to have a code too. A successful session has no stage and is shown by its
            // outcome alone.
            if (p.contains("failure_stage"))
                s += "/" + p["failure_stage"].get<std::string>() + "/" +
                     p["error_code"].get<std::string>();
            s += ")";
        } else if (s == "text_insertion_finished") {
            s += "(" + p["delivery"].get<std::string>() + "/" + p["error_code"].get<std::string>() +
                 ")";
        }
        // Each event is also held against the contract, so a table row fails on a malformed event
        // even when its summary matches.
        EXPECT_TRUE(contracts::validate_event(e)) << dump_json(e);
        out.push_back(std::move(s));
    }
    return out;
}

TEST(VoiceTracker, PhasesBecomeSessionEvents) {
    struct Case {
        const char* name;
        std::string mode;
        std::vector<Phase> phases;
        std::vector<std::string> events;
    };
    // A "result" with a character count and no earlier "asr_completed" produces the transcription
    // event itself, as in the unconfirmed row. Once there is a transcript, a failure belongs to
    // the insertion stage in dictation and to the translation stage in translation. Codes are
    // lowercased, so "Network" becomes network, and a code that is not recognised becomes unknown.
    // "too_short" counts as a recording failure even while transcribing. When text was not
    // inserted and no error was given, the insertion event says insertion_failed but the session
    // says unknown.
    const Case cases[] = {
        {"an inserted dictation",
         "dictation",
         {{"recording"}, {"transcribing"}, {"asr_completed", {}, {}, 5}, {"result", "inserted"}},
         {"voice_session_started", "transcription_completed",
          "text_insertion_finished(inserted/unknown)", "voice_session_finished(success)"}},
        {"a repeated recording produces nothing more",
         "dictation",
         {{"recording"}, {"recording"}},
         {"voice_session_started"}},
        {"nothing before recording", "dictation", {{"transcribing"}, {"result", "inserted"}}, {}},
        {"an unconfirmed insertion",
         "dictation",
         {{"recording"}, {"transcribing"}, {"result", "unconfirmed", {}, 3}},
         {"voice_session_started", "transcription_completed",
          "text_insertion_finished(unconfirmed/insertion_unconfirmed)",
          "voice_session_finished(unconfirmed/insertion/insertion_unconfirmed)"}},
        {"not inserted without an error",
         "dictation",
         {{"recording"}, {"asr_completed", {}, {}, 3}, {"result", "not_inserted"}},
         {"voice_session_started", "transcription_completed",
          "text_insertion_finished(failed/insertion_failed)",
          "voice_session_finished(failed/insertion/unknown)"}},
        {"too short while transcribing counts as recording",
         "dictation",
         {{"recording"}, {"transcribing"}, {"error", {}, "too_short"}},
         {"voice_session_started", "voice_session_finished(failed/recording/too_short)"}},
        {"a network error while transcribing",
         "dictation",
         {{"recording"}, {"transcribing"}, {"error", {}, "Network"}},
         {"voice_session_started", "voice_session_finished(failed/transcription/network)"}},
        {"an unknown code is unknown",
         "dictation",
         {{"recording"}, {"error", {}, "weird"}},
         {"voice_session_started", "voice_session_finished(failed/recording/unknown)"}},
        {"canceled after a transcript: no insertion event",
         "dictation",
         {{"recording"}, {"asr_completed", {}, {}, 3}, {"canceled"}},
         {"voice_session_started", "transcription_completed",
          "voice_session_finished(canceled/insertion/unknown)"}},
        {"an assistant result succeeds without insertion",
         "assistant",
         {{"recording"}, {"result", "not_applicable", {}, 9}},
         {"voice_session_started", "transcription_completed", "voice_session_finished(success)"}},
        {"a translation error after its transcript",
         "translation",
         {{"recording"}, {"asr_completed", {}, {}, 2}, {"error", {}, "server"}},
         {"voice_session_started", "transcription_completed",
          "voice_session_finished(failed/translation/server)"}},
        {"a finished tracker is inert",
         "dictation",
         {{"recording"}, {"canceled"}, {"result", "inserted", {}, 4}},
         {"voice_session_started", "voice_session_finished(canceled/recording/unknown)"}},
    };
    for (const auto& c : cases) {
        VoiceTracker tracker = VoiceTracker::create("owner", c.mode);
        std::vector<SortedJson> events;
        // The time grows by 100 before each phase, so the first is observed at 1,100 and the
        // second at 1,200. The range expression is evaluated once per phase, not once per event.
        std::uint64_t now = 1'000;
        for (const auto& p : c.phases) {
            for (auto& e : tracker.observe(p.phase, p.delivery, p.error, p.count, now += 100))
                events.push_back(std::move(e));
        }
        EXPECT_EQ(summary(events), c.events) << c.name;
    }
}

TEST(VoiceTracker, MeasuresReachTheEvents) {
    VoiceTracker t = VoiceTracker::create("owner", "dictation");
    ASSERT_EQ(t.voice_session_id.size(), 36u);
    (void)t.observe("recording", {}, {}, {}, 1'000);
    // The latency runs from the first start of the latest kind of request. Here that is 3,000,
    // because the change to "batch_request" replaced the 2,000 of the earlier kind and the repeat
    // at 3,200 is ignored; the result at 3,700 gives 700.
    t.request_started("stream_finalize_wait", 2'000);
    t.request_started("stream_finalize_wait", 2'500);  // a retry keeps the first start
    t.request_started("batch_request", 3'000);         // another kind restarts the clock
    t.request_started("batch_request", 3'200);
    t.set_duration(1'234);
    // Goes to the insertion event, while the duration set above goes to the transcription event,
    // although both appear there as duration_ms.
    t.insertion_duration_ms = 56;
    // Yields transcription, insertion and session end in that order, which the indexes below rely
    // on. The start event was returned by the "recording" call and discarded.
    const auto events = t.observe("result", "inserted", {}, 3, 3'700);
    ASSERT_EQ(events.size(), 3u);
    const SortedJson& transcription = events[0]["properties"];
    EXPECT_EQ(transcription["duration_ms"], 1'234);
    EXPECT_EQ(transcription["transcription_latency_ms"], 700);
    EXPECT_EQ(transcription["latency_kind"], "batch_request");
    EXPECT_EQ(transcription["character_count"], 3);
    EXPECT_EQ(transcription["trigger"], "fn");
    EXPECT_EQ(events[1]["properties"]["duration_ms"], 56);
    // Counted from the "recording" phase at 1,000 to the result at 3,700.
    EXPECT_EQ(events[2]["properties"]["total_latency_ms"], 2'700);

    // No request start is ever reported here, so the latency falls back to 0 and its kind to
    // "batch_request". The trigger follows the mode: "fn" for the dictation above, "fn_space" for
    // the assistant.
    VoiceTracker idle = VoiceTracker::create("owner", "assistant");
    (void)idle.observe("recording", {}, {}, {}, 0);
    const auto first = idle.observe("asr_completed", {}, {}, 1, 10);
    EXPECT_EQ(first.at(0)["properties"]["transcription_latency_ms"], 0);
    EXPECT_EQ(first.at(0)["properties"]["latency_kind"], "batch_request");
    EXPECT_EQ(first.at(0)["properties"]["trigger"], "fn_space");
}

TEST(VoiceTracker, PolishFinished) {
    // Polishing is reported only for a session that has begun recording and not finished, so the
    // helper takes the tracker that far.
    auto started = [](std::string mode) {
        VoiceTracker t = VoiceTracker::create("owner", std::move(mode));
        (void)t.observe("recording", {}, {}, {}, 0);
        return t;
    };
    // The last number is the change rate, 25,000, which is above the cap of 10,000. The 18 before
    // it is the polished character count.
    PolishStats success{"concise", "success", std::nullopt, 10, 20, 18, 25'000};
    // The duration is 8 above 9,007,199,254,740,991, or 2^53 - 1, up to which a double holds
    // integers exactly, so the event must carry that limit instead.
    PolishStats fallback{"formal", "fallback", std::nullopt, 9'007'199'254'740'999, 3, 7, 500};

    VoiceTracker t = started("dictation");
    const auto event = t.polished(success);
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["properties"]["change_rate_bps"], 10'000) << "capped";
    EXPECT_EQ((*event)["properties"]["polished_character_count"], 18);
    EXPECT_FALSE((*event)["properties"].contains("error_code"));
    EXPECT_FALSE(t.polished(success)) << "once per dictation";

    VoiceTracker f = started("dictation");
    const auto fell = f.polished(fallback);
    ASSERT_TRUE(fell);
    EXPECT_EQ((*fell)["properties"]["error_code"], "unknown");
    // A fallback reports no polished text: the 7 characters and the rate of 500 passed in are both
    // replaced by 0.
    EXPECT_EQ((*fell)["properties"]["polished_character_count"], 0);
    EXPECT_EQ((*fell)["properties"]["change_rate_bps"], 0);
    EXPECT_EQ((*fell)["properties"]["duration_ms"], 9'007'199'254'740'991u);
    fallback.error = "Network";
    VoiceTracker coded = started("dictation");
    EXPECT_EQ((*coded.polished(fallback))["properties"]["error_code"], "network");

    VoiceTracker assistant = started("assistant");
    EXPECT_FALSE(assistant.polished(success));
    // A refused call must leave the flag down, so it does not use up the single report a session
    // may make.
    EXPECT_FALSE(assistant.polish_reported);
    VoiceTracker unstarted = VoiceTracker::create("owner", "dictation");
    EXPECT_FALSE(unstarted.polished(success));
    VoiceTracker finished = started("dictation");
    (void)finished.observe("canceled", {}, {}, {}, 1);
    // The tracker did start, but cancelling finished it, so this covers the far end of the session
    // as the unstarted one covers the near end.
    EXPECT_FALSE(finished.polished(success));
    EXPECT_FALSE(finished.polish_reported);
}

// A published service whose identity is bound to "scope-1", and trackers of the test's.
struct VoiceWorld {
    // Signing in binds the identity to the scope that observe() compares against, so it comes
    // before any test reports a phase. The seams point into this object's own members, so it must
    // stay where it was built.
    VoiceWorld() {
        harness.open();
        harness.sign_in("acct-1", "scope-1");
        EXPECT_TRUE(slot.publish(harness.service));
        seams.map = &map;
        seams.services = &slot;
        seams.clock = &harness.clock;
    }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& e : harness.queued()) {
            // Signing in queues an identity event of its own, which would otherwise shift the
            // lists the tests compare.
            if (e.event != "$identify") out.push_back(e.event);
        }
        return out;
    }
    ServiceHarness harness;
    service::ServiceSlot slot;
    Guarded<TrackerMap> map;
    VoiceSeams seams;
};

TEST(VoiceObserve, TrackersOpenOnlyForTheBoundScope) {
    VoiceWorld w;
    // The signed-in identity belongs to "scope-1", so a recording under another scope must not
    // even open a tracker.
    observe(1, "dictation", "scope-2", "recording", {}, {}, {}, w.seams);
    EXPECT_EQ(w.map.with([](TrackerMap& m) { return m.size(); }), 0u) << "another scope";
    observe(2, "dictation", "scope-1", "recording", {}, {}, {}, w.seams);
    // Has to come before "asr_completed", whose event carries the duration.
    duration(2, 1'500, w.map);
    observe(2, "dictation", "scope-1", "asr_completed", {}, {}, 4, w.seams);
    // The count of 4 is given again, but the transcript was already reported, so no second
    // transcription event follows.
    observe(2, "dictation", "scope-1", "result", "inserted", {}, 4, w.seams);
    EXPECT_EQ(w.events(),
              (std::vector<std::string>{"voice_session_started", "transcription_completed",
                                        "text_insertion_finished", "voice_session_finished"}));
    // The queue is unfiltered here: the identity event comes first, which puts the transcription
    // event at index 2 although it is at index 1 in events().
    EXPECT_EQ(w.harness.queued()[2].properties["duration_ms"], 1'500);

    VoiceSeams none;
    // A slot in which nothing was published: with no service there is no bound scope to match, so
    // no tracker may open.
    service::ServiceSlot empty;
    Guarded<TrackerMap> map;
    none.map = &map;
    none.services = &empty;
    observe(3, "dictation", "scope-1", "recording", {}, {}, {}, none);
    EXPECT_EQ(map.with([](TrackerMap& m) { return m.size(); }), 0u) << "no service";
}

TEST(VoiceObserve, TheHundredAndFirstTrackerEvictsTheOldest) {
    VoiceWorld w;
    // Sessions 10 to 110 make 101 trackers for a map that keeps 100, so the first one, 10, has to
    // go and the newest, 110, has to stay.
    for (std::uint64_t session = 10; session < 111; ++session)
        observe(session, "dictation", "scope-1", "recording", {}, {}, {}, w.seams);
    w.map.with([](TrackerMap& m) {
        EXPECT_EQ(m.size(), 100u);
        EXPECT_FALSE(m.contains(10));
        EXPECT_TRUE(m.contains(110));
    });
}

TEST(VoiceObserve, FinishForAuthTransitionClosesTheOwnersTrackers) {
    struct Case {
        const char* name;
        const char* code;
        std::vector<std::string> closing;
        const char* error_code;
    };
    // The same open session closes differently by code: a rejected session also reports its
    // pending insertion as finished, while an account change ends just the session.
    const Case cases[] = {
        {"rejected session",
         "unauthorized",
         {"text_insertion_finished", "voice_session_finished"},
         "unauthorized"},
        {"account change", "account_changed", {"voice_session_finished"}, "account_changed"},
    };
    for (const auto& c : cases) {
        VoiceWorld w;
        observe(1, "dictation", "scope-1", "recording", {}, {}, {}, w.seams);
        // With a transcript the dictation has reached its insertion stage, so an ending there can
        // involve an insertion event.
        observe(1, "dictation", "scope-1", "asr_completed", {}, {}, 3, w.seams);
        const std::size_t before = w.events().size();
        finish_for_auth_transition(c.code, w.seams);
        auto events = w.events();
        // Drops the events from before the transition, leaving those that closing the tracker
        // added.
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(events, c.closing) << c.name;
        // The session's end is the last event queued, and it must carry the transition's code as
        // its error.
        const auto last = w.harness.queued().back();
        EXPECT_EQ(last.properties["error_code"], c.error_code) << c.name;
        // The tracker is finished by now, so a repeated transition finds nothing left to close and
        // the number of events stays the same.
        finish_for_auth_transition(c.code, w.seams);
        EXPECT_EQ(w.events().size(), before + c.closing.size()) << c.name << ": closed once";
    }
}

TEST(VoiceMeasures, PolishedCapturesOnceForTheOwner) {
    VoiceWorld w;
    observe(5, "dictation", "scope-1", "recording", {}, {}, {}, w.seams);
    const PolishStats stats{"standard", "success", std::nullopt, 1, 2, 2, 0};
    polished(5, stats, w.seams);
    // The tracker remembers the report made just above, so the same session adds no second event.
    polished(5, stats, w.seams);
    polished(6, stats, w.seams);  // no tracker
    EXPECT_EQ(w.events(), (std::vector<std::string>{"voice_session_started", "polish_finished"}));
}

}  // namespace
}  // namespace quendle::analytics::voice
