/*
 * Tests two judgments an insertion rests on: whether the field captured earlier is still the one
 * in front, and what its value should be after a paste. A match case captures a field, changes at
 * most one thing in the world and then asks whether the target still matches. The expected-value
 * cases need no world, as they work on plain strings and ranges.
 */
#include <gtest/gtest.h>

#include <functional>

#include "sim_world.h"
#include "text_insertion/qn_environment.h"

namespace quendle::testing {
namespace {

TEST(SnapshotMatch, TellsWhetherTheCapturedFieldIsStillInFront) {
    struct Case {
        const char* name;
        const char* role;  // of the captured field: a control role gives an exact target
        std::function<void(SimWorld&)> change;
        bool matches;
    };
    auto caret_to_6 = [](SimWorld& w) {
        // The text is the same as at capture, so only the caret differs.
        w.platform.edit_field(w.field, {"Hello world", qn::AXRange{6, 0}});
    };
    auto value_unreadable = [](SimWorld& w) {
        w.platform.set_attribute_error(w.field, "AXValue", qn::kAXErrorNoValue);
    };
    auto other_element = [](SimWorld& w) { w.platform.focus_field(w.editor, {}); };
    // An exact target is refused when caret, value or focused element changes. A compatible one
    // lets these pass, but not a field turned read-only, another window or another application.
    // The panel on layer 3 does not count as the window in front, so even an exact target still
    // matches beneath it.
    const Case cases[] = {
        {"exact, nothing changed", "AXTextField", [](SimWorld&) {}, true},
        {"exact, caret moved from 5 to 6", "AXTextField", caret_to_6, false},
        {"compatible, caret moved from 5 to 6", "AXWebArea", caret_to_6, true},
        {"exact, value no longer readable", "AXTextField", value_unreadable, false},
        {"compatible, value no longer readable", "AXWebArea", value_unreadable, true},
        {"exact, another element focused", "AXTextField", other_element, false},
        {"compatible, another element focused", "AXWebArea", other_element, true},
        {"field became read-only", "AXWebArea",
         [](SimWorld& w) {
             w.platform.set_attribute(w.field, "AXEditable", qn::AXValue::of_bool(false));
         },
         false},
        {"another window of the application in front", "AXWebArea",
         [](SimWorld& w) { w.platform.add_window(w.editor); }, false},
        {"another application in front", "AXWebArea",
         [](SimWorld& w) { w.open_app("com.example.Other"); }, false},
        {"a panel of another layer on top", "AXTextField",
         [](SimWorld& w) { w.platform.add_window(w.editor, 3); }, true},
    };
    for (const auto& c : cases) {
        SimWorld world;
        sim::FieldSetup setup;
        setup.role = c.role;
        setup.value = "Hello world";
        setup.selection = qn::AXRange{5, 0};
        // Replaces the field that the world came with. It has to precede the capture, which takes
        // whatever has focus.
        world.field = world.platform.focus_field(world.editor, setup);
        auto target = qn::qn_capture_with_environment(
            qn::qn_make_platform_environment(world.platform.drivers()), QN_POLICY_OTHER_PROCESSES,
            nullptr, nullptr);
        ASSERT_NE(target, nullptr) << c.name;
        c.change(world);
        EXPECT_EQ(qn::qn_text_target_matches(target.get()), c.matches) << c.name;
    }
}

TEST(SnapshotMatch, ExpectedPasteValueWorksInUtf16Units) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::int64_t location, length;
        std::optional<std::string> expected;
    };
    // The range is cut out and "there" put in its place. The emoji fills units 0 and 1, so
    // location 2 is the x and length 1 removes it. A range must lie within the value: location 3
    // in "Hi " is the end itself and allowed, while in "abc" location 4 is past the end, as is 1 +
    // 3 = 4.
    const Case cases[] = {
        {"caret at the end", "Hi ", 3, 0, "Hi there"},
        {"selection replaced", "Hi you", 3, 3, "Hi there"},
        {"after an emoji (two units)", "😀x", 2, 1, "😀there"},
        {"missing value", std::nullopt, 0, 0, std::nullopt},
        {"negative location", "abc", -1, 0, std::nullopt},
        {"location past the end", "abc", 4, 0, std::nullopt},
        {"length past the end", "abc", 1, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qn::qn_expected_paste_value(c.value, c.location, c.length, "there"), c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace quendle::testing
