/*
 * Checks that a settings update takes effect as a whole or not at all, and that styles and
 * statuses keep their JSON names. A single store runs through all the steps, so their order
 * matters.
 */
#include "polish/settings.h"

#include <gtest/gtest.h>

namespace quendle::polish {
namespace {

TEST(PolishSettings, UpdateReplacesBothOrNothing) {
    struct Step {
        const char* name;
        bool enabled;
        const char* style;
        bool ok;
        PolishSettings after;
    };
    // A refused step expects the state the last accepted one left: "Formal" with false must leave
    // the setting on, so the flag may not be stored before the style is checked.
    const Step steps[] = {
        {"formal on", true, "formal", true, {true, PolishStyle::formal}},
        {"capitalised style", false, "Formal", false, {true, PolishStyle::formal}},
        {"style with a blank", false, "concise ", false, {true, PolishStyle::formal}},
        {"concise off", false, "concise", true, {false, PolishStyle::concise}},
    };
    SettingsStore store;
    EXPECT_EQ(store.settings(), (PolishSettings{false, PolishStyle::standard}));
    for (const auto& step : steps) {
        auto result = store.update(step.enabled, step.style);
        EXPECT_EQ(result.ok(), step.ok) << step.name;
        if (!result.ok()) {
            EXPECT_EQ(result.error(), "invalid polish style") << step.name;
        }
        EXPECT_EQ(store.settings(), step.after) << step.name;
    }
}

TEST(PolishSettings, JsonNames) {
    EXPECT_EQ(PolishStyle(PolishStyle::concise).to_json(), Json("concise"));
    EXPECT_EQ(PolishStatus(PolishStatus::not_requested).to_json(), Json("not_requested"));
    EXPECT_EQ(PolishStatus::from_json(Json("fallback")).value(), PolishStatus::fallback);
    // Names match exactly, case included, and a value that isn't a string is refused.
    EXPECT_FALSE(PolishStyle::from_json(Json("Formal")).ok());
    EXPECT_FALSE(PolishStatus::from_json(Json(1)).ok());
}

}  // namespace
}  // namespace quendle::polish
