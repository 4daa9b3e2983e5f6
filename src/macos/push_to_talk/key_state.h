#pragma once
// What the key monitors know about Fn, Space and Left Shift right now. One
// record behind one mutex is shared by every monitor; the event tap is its
// main writer. Each operation reports the rising edge the caller acts on.

namespace quendle::macos {

// A Space or Left Shift observation: whether it began a new Fn chord, and
// whether it belongs to one (the tap drops such key events).
struct ChordEdge {
    bool new_chord = false;
    bool chord = false;
    bool operator==(const ChordEdge&) const = default;
};

struct KeyState {
    bool function = false;  // Fn as last reported
    bool space_down = false;
    bool space_chord = false;  // the current Space press is an Fn+Space chord
    bool shift_chord = false;  // the current Left Shift press is an Fn+Left Shift chord

    // True only when Fn goes from up to down.
    bool set_function(bool pressed);
    // `fn_seen`: the key event's own modifier flags hold Fn.
    ChordEdge set_space(bool pressed, bool fn_seen);
    ChordEdge set_left_shift(bool pressed, bool fn_seen);
};

}  // namespace quendle::macos
