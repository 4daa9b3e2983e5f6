/*
 * Checks the gate that holds the reason why dictation is blocked and the account that owns it.
 * Updates go through the guard's callback, and free functions read back the snapshot, the owner,
 * the version and a JSON form. A new gate has an empty reason, which is a value and differs from
 * having no reason.
 */
#include "dictation_state/readiness_gate.h"

#include <gtest/gtest.h>

namespace quendle::dictation_state {
namespace {

TEST(ReadinessGate, StartsPreparingWithoutOwner) {
    Guarded<NativeDictationGate> gate;
    const GateSnapshot snapshot = native_gate_snapshot(gate);
    EXPECT_EQ(snapshot.block_reason, std::optional<std::string>(""));
    EXPECT_EQ(native_gate_scope(gate), std::nullopt);
    EXPECT_EQ(native_gate_version(gate), 0u);
}

TEST(ReadinessGate, JsonAsTheSimulatorPrintsIt) {
    Guarded<NativeDictationGate> gate;
    // Compared as text, so key order and spacing count too; a missing reason or owner must appear
    // as null and not be left out.
    EXPECT_EQ(dump_json(native_gate_json(gate)),
              R"({"blockReason":"","localScopeId":null,"version":0})");
    gate.with([](NativeDictationGate& g) { (void)g.apply(std::nullopt, "scope-a"); });
    EXPECT_EQ(dump_json(native_gate_json(gate)),
              R"({"blockReason":null,"localScopeId":"scope-a","version":1})");
    gate.with([](NativeDictationGate& g) { (void)g.apply("sign_in_required", std::nullopt); });
    EXPECT_EQ(dump_json(native_gate_json(gate)),
              R"({"blockReason":"sign_in_required","localScopeId":null,"version":2})");
}

TEST(ReadinessGate, UpdatesCountVersionsAndSeeAccountSwitches) {
    struct Step {
        const char* name;
        std::optional<std::string> reason;
        std::optional<std::string> owner;
        bool switched;
    };
    // The steps share one gate and build on each other. Only replacing scope-a by scope-b is a
    // switch: scope-a after no owner is not, even though scope-b was the last owner before that.
    const Step steps[] = {
        {"first owner", std::nullopt, "scope-a", false},
        {"same owner again", "account_syncing", "scope-a", false},
        {"another owner", std::nullopt, "scope-b", true},
        {"a reason without owner clears it", "sign_in_required", std::nullopt, false},
        {"an owner after none", std::nullopt, "scope-a", false},
    };
    Guarded<NativeDictationGate> gate;
    std::uint64_t version = 0;
    for (const auto& step : steps) {
        const bool switched =
            gate.with([&](NativeDictationGate& g) { return g.apply(step.reason, step.owner); });
        EXPECT_EQ(switched, step.switched) << step.name;
        EXPECT_EQ(native_gate_scope(gate), step.owner) << step.name;
        EXPECT_EQ(native_gate_snapshot(gate).block_reason, step.reason) << step.name;
        // The version has to rise on a repeated owner as well.
        EXPECT_EQ(native_gate_version(gate), ++version) << step.name;
    }
}

}  // namespace
}  // namespace quendle::dictation_state
