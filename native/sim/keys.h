#pragma once
// The keys the simulated keyboard has, by the names the control verbs use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quendle::sim {

struct SimKey {
    std::string_view name;
    std::uint16_t code;
    // The modifier flag the key holds while down; 0 for a key that is no
    // modifier. A modifier reports flags-changed events, any other key
    // key-down and key-up.
    std::uint64_t flag;
    // What a key-down types into a focused field; empty for none.
    std::string_view text;
};

inline constexpr std::uint16_t kFnKeyCode = 63;

// None for a name that is no key.
std::optional<SimKey> sim_key(std::string_view name);
std::optional<SimKey> sim_key(std::uint16_t code);
// "fn, space, ..., a-z", for usage texts.
std::string sim_key_names();

}  // namespace quendle::sim
