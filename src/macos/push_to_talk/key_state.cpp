#include "macos/push_to_talk/key_state.h"

namespace quendle::macos {
namespace {

// A press joins a chord while Fn is down; only the first press of a chord is
// new, and a release belongs to the chord its press started.
ChordEdge follow_chord(bool& chord_flag, bool pressed, bool fn_down) {
    if (!pressed) {
        const bool was_chord = chord_flag;
        chord_flag = false;
        return {false, was_chord};
    }
    const bool new_chord = fn_down && !chord_flag;
    chord_flag = fn_down;
    return {new_chord, fn_down};
}

}  // namespace

bool KeyState::set_function(bool pressed) {
    const bool rising = pressed && !function;
    function = pressed;
    return rising;
}

ChordEdge KeyState::set_space(bool pressed, bool fn_seen) {
    space_down = pressed;
    return follow_chord(space_chord, pressed, function || fn_seen);
}

ChordEdge KeyState::set_left_shift(bool pressed, bool fn_seen) {
    return follow_chord(shift_chord, pressed, function || fn_seen);
}

}  // namespace quendle::macos
