/*
 * Finds the simulated keyboard's keys by name or by key code. Both lookups search the table of
 * named keys first and then the letters, and give back a small copy. Its text views point at
 * string literals, so a result stays valid for the whole run.
 */
#include "sim/keys.h"

#include "quendle/native/qn_keyboard.h"

namespace quendle::sim {
namespace {

constexpr SimKey kNamedKeys[] = {
    {"fn", kFnKeyCode, QN_EVENT_FLAG_SECONDARY_FN, ""},
    {"space", 49, 0, " "},
    {"left-shift", 56, QN_EVENT_FLAG_SHIFT, ""},
    {"right-shift", 60, QN_EVENT_FLAG_SHIFT, ""},
    {"left-control", 59, QN_EVENT_FLAG_CONTROL, ""},
    {"left-option", 58, QN_EVENT_FLAG_OPTION, ""},
    {"left-command", 55, QN_EVENT_FLAG_COMMAND, ""},
    {"escape", 53, 0, ""},
    {"return", 36, 0, ""},
    {"tab", 48, 0, ""},
    {"delete", 51, 0, ""},
    {"left", 123, 0, ""},
    {"right", 124, 0, ""},
    {"down", 125, 0, ""},
    {"up", 126, 0, ""},
};

// The letter keys' codes on a US layout, a to z.
constexpr std::uint16_t kLetterCodes[26] = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                            45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
// The position in this string is also the index into kLetterCodes, so the two must keep the same
// order: "c" is at 2, and its code is 8.
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";

SimKey letter(std::size_t i) {
    return SimKey{kLetters.substr(i, 1), kLetterCodes[i], 0, kLetters.substr(i, 1)};
}

}  // namespace

std::optional<SimKey> sim_key(std::string_view name) {
    for (const SimKey& key : kNamedKeys) {
        if (key.name == name) return key;
    }
    // Only lower-case letters are names; "A" is not found and gives none.
    if (name.size() == 1) {
        const std::size_t i = kLetters.find(name[0]);
        if (i != std::string_view::npos) return letter(i);
    }
    return std::nullopt;
}

// Code 0 is a real key, the letter a, so 0 can't stand for "no key".
std::optional<SimKey> sim_key(std::uint16_t code) {
    for (const SimKey& key : kNamedKeys) {
        if (key.code == code) return key;
    }
    for (std::size_t i = 0; i < kLetters.size(); ++i) {
        if (kLetterCodes[i] == code) return letter(i);
    }
    return std::nullopt;
}

std::string sim_key_names() {
    std::string out;
    for (const SimKey& key : kNamedKeys) {
        out += key.name;
        out += ", ";
    }
    return out + "a-z";
}

}  // namespace quendle::sim
