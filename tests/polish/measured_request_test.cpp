/*
 * Calls the measured polish request with a fake request, gate and report callback, and checks what
 * is reported and that success or failure is passed through. The request runs once, then the gate
 * is asked, and asked again while the report is built; a false answer at either point drops the
 * report but not the result.
 */
#include "polish/measured_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quendle::polish {
namespace {

TEST(MeasuredPolish, ReportsOnlyWhileTheGateHolds) {
    struct Case {
        const char* name;
        PolishResult result;
        std::vector<bool> gate;              // answers in order
        std::optional<std::string> outcome;  // none: nothing reported
    };
    const Case cases[] = {
        {"polished text", std::string("你好吗"), {true, true}, "success"},
        {"a server failure falls back",
         make_err(PolishError(PolishError::server)),
         {true, true},
         "fallback"},
        {"account changed is never reported",
         make_err(PolishError(PolishError::account_changed)),
         {true, true},
         std::nullopt},
        {"gate false after the request", std::string("x"), {false}, std::nullopt},
        {"gate turns false while building", std::string("x"), {true, false}, std::nullopt},
    };
    for (const auto& c : cases) {
        VirtualClock clock;
        std::size_t asked = 0;
        int requests = 0;
        std::optional<analytics::voice::PolishStats> reported;
        const PolishResult result = measured_polish_request(
            "你好", PolishStyle::concise,
            [&] {
                ++requests;
                // Time moves on just inside the request, so the reported duration must be exactly
                // these 250 ms.
                clock.advance(Millis(250));
                return c.result;
            },
            [&] { return c.gate.at(asked++); },
            [&](analytics::voice::PolishStats stats) { reported = std::move(stats); }, clock);
        EXPECT_EQ(requests, 1) << c.name;
        EXPECT_EQ(result.ok(), c.result.ok()) << c.name << ": returned unchanged";
        ASSERT_EQ(reported.has_value(), c.outcome.has_value()) << c.name;
        if (!reported) continue;
        EXPECT_EQ(reported->outcome, *c.outcome) << c.name;
        EXPECT_EQ(reported->style, "concise") << c.name;
        EXPECT_EQ(reported->duration_ms, 250u) << c.name;
        EXPECT_EQ(reported->original_character_count, 2u) << c.name << ": scalar values";
        if (*c.outcome == "success") {
            EXPECT_EQ(reported->polished_character_count, 3u) << c.name;
            // One character inserted into an original of two: 1 / 2 is 5000 basis points.
            EXPECT_EQ(reported->change_rate_bps, 5'000u) << c.name;
        } else {
            EXPECT_EQ(reported->error, "server") << c.name;
        }
    }
}

}  // namespace
}  // namespace quendle::polish
