#pragma once
// The push-to-talk machine: a plain record that Fn presses and releases,
// chords, timer expiries and the finish and cancel commands change. Every
// operation is short, runs under the PTT lock and returns at most one effect
// for the recorder worker; the machine itself never touches the recorder.
//
// Modes: 0 dictation, 1 assistant (Fn+Space), 2 translation (Fn+Left Shift).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quendle::macos {

// Who owns the current Fn gesture: push-to-talk, or the main page while it
// holds the Fn capture lease and the main window has focus.
enum class FnOwner : std::uint8_t { Native = 0, Webview = 1 };
// "native" or "webview".
std::string_view fn_owner_name(FnOwner owner);

// The monitor that observed an Fn change. Only the event tap drives dictation.
enum class FnInputSource : std::uint8_t {
    EventTap = 0,
    HidState = 1,
    AppKitFlagsChanged = 2,
    IohidRaw = 3,
    IohidPoll = 4,
};

// What the machine asks the recorder worker to do. The empty effect is never sent.
struct PttEffect {
    enum class Tag : std::uint8_t {
        None = 0,
        Start = 1,        // start recording the session in the mode
        Stop = 2,         // stop and have it transcribed
        StopAtLimit = 3,  // stop because the 300 s product limit elapsed
        Cancel = 4,       // stop and discard
        SetMode = 5,      // switch the running recording to the mode
    };
    Tag tag = Tag::None;
    std::uint8_t mode = 0;  // Start and SetMode only
    std::uint64_t session = 0;

    static PttEffect start(std::uint8_t mode, std::uint64_t session) {
        return {Tag::Start, mode, session};
    }
    static PttEffect stop(std::uint64_t session) { return {Tag::Stop, 0, session}; }
    static PttEffect stop_at_limit(std::uint64_t session) { return {Tag::StopAtLimit, 0, session}; }
    static PttEffect cancel(std::uint64_t session) { return {Tag::Cancel, 0, session}; }
    static PttEffect set_mode(std::uint8_t mode, std::uint64_t session) {
        return {Tag::SetMode, mode, session};
    }

    bool empty() const { return tag == Tag::None; }
    bool operator==(const PttEffect&) const = default;
};

// The generations read when a grace timer is armed; the grace starts a
// dictation only while both are unchanged.
struct GraceTicket {
    std::uint64_t press_generation = 0;
    std::uint64_t chord_generation = 0;
    bool operator==(const GraceTicket&) const = default;
};

// An operation's effect together with the owner of the gesture it ended or
// interrupted (none when Fn was not held).
struct OwnerStep {
    PttEffect effect;
    std::optional<FnOwner> owner;
};

struct FnDownStep {
    PttEffect effect;
    FnOwner owner = FnOwner::Native;
    std::optional<GraceTicket> ticket;  // arm a 200 ms grace for it
};

// What a monitor's Fn observation did. A refused source changes nothing and
// gets no report.
struct FnInputStep {
    PttEffect effect;
    struct Report {
        std::optional<FnOwner> owner;
        std::optional<GraceTicket> ticket;
    };
    std::optional<Report> report;
};

struct PushToTalk {
    std::optional<std::uint64_t> recording;
    // Sessions whose Cancel was produced and that the worker has not taken yet.
    std::vector<std::uint64_t> cancelled_sessions;
    std::uint64_t press_generation = 0;
    std::uint64_t chord_generation = 0;
    std::uint64_t session_counter = 0;  // session ids are 1, 2, 3 ... and never reused
    bool fn_held = false;
    // Presses are ignored from an interrupted hold until the next release.
    bool held_interrupted = false;
    bool grace_pending = false;
    FnOwner fn_owner = FnOwner::Native;
    bool stop_on_release = false;  // set by chords

    FnInputStep fn_input(FnInputSource source, bool pressed, bool webview_owns_fn);
    FnDownStep fn_down(bool webview_owns_fn);
    OwnerStep fn_up();
    PttEffect grace_elapsed(GraceTicket ticket);
    PttEffect chord(std::uint8_t mode);
    // Fn used together with another key: drops a pending start; never an effect.
    void interfere();
    OwnerStep interrupt();
    PttEffect finish_recording();
    PttEffect cancel_recording();
    // Only for the current recording, or with no session named.
    PttEffect finish_session(std::optional<std::uint64_t> session);
    PttEffect cancel_session(std::optional<std::uint64_t> session);
    PttEffect cap_elapsed(std::uint64_t session);
    PttEffect product_limit_elapsed(std::uint64_t session);
    // The recorder could not start the session: forget it. Never an effect.
    void start_failed(std::uint64_t session);
    PttEffect begin(std::uint8_t mode, bool stop_on_release);

    bool is_current(std::uint64_t session) const { return recording == session; }
    bool is_cancelled(std::uint64_t session) const;
    void clear_cancelled(std::uint64_t session);

  private:
    // Clears `recording` and returns the effect for it; empty when nothing records.
    PttEffect take_recording(PttEffect (*effect)(std::uint64_t));
};

}  // namespace quendle::macos
