/*
 * Checks the push-to-talk machine and the tracker of key edges as plain objects, with no clock,
 * threads or recorder. A row of the machine's table is a list of text steps; Script turns a step
 * into a call on its PushToTalk and renders the returned effect, owner and ticket as text to
 * compare. Time exists only as steps: a grace, limit or cap elapses when a row says so. State
 * carries over from step to step, so the order within a row is part of the test, while a new row
 * starts from a new object.
 */
#include "macos/push_to_talk/ptt_machine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "macos/push_to_talk/key_state.h"

namespace quendle::macos {
namespace {

// Puts the mode before the session, so Start(1,2) is mode 1 in session 2. The switch has no
// default label, which lets compilers warn when a tag is added and not handled here.
std::string describe(const PttEffect& e) {
    using Tag = PttEffect::Tag;
    const std::string s = std::to_string(e.session);
    const std::string m = std::to_string(e.mode);
    switch (e.tag) {
        case Tag::None:
            return "-";
        case Tag::Start:
            return "Start(" + m + "," + s + ")";
        case Tag::Stop:
            return "Stop(" + s + ")";
        case Tag::StopAtLimit:
            return "StopAtLimit(" + s + ")";
        case Tag::Cancel:
            return "Cancel(" + s + ")";
        case Tag::SetMode:
            return "SetMode(" + m + "," + s + ")";
    }
    // Reached for a tag value that no case lists; the text matches no expected result, so the row
    // fails visibly.
    return "?";
}

// Spells out a missing owner, so that a release without a matching press differs from one that
// ends a native or a page hold.
std::string describe_owner(std::optional<FnOwner> owner) {
    return "owner=" + (owner ? std::string(fn_owner_name(*owner)) : std::string("none"));
}

// Runs one step of a row on the machine and says what came out. A press
// keeps its ticket so that a later "grace N" can fire the Nth press's timer.
class Script {
  public:
    std::string step(const std::string& text) {
        std::istringstream in(text);
        std::string op;
        std::string arg;
        in >> op >> arg;
        // A missing or non-numeric argument gives 0, as in "down webview". The check also keeps
        // stoull from throwing on such words.
        const std::uint64_t n = arg.empty() || !std::isdigit(arg[0]) ? 0 : std::stoull(arg);
        // "finish" passes no session and "finish 1" passes session 1. The machine treats the two
        // differently, so a missing argument must not turn into session 0.
        const std::optional<std::uint64_t> session =
            arg.empty() ? std::nullopt : std::optional<std::uint64_t>(n);
        if (op == "down") return press(ptt_.fn_down(arg == "webview"));
        if (op == "up") return release(ptt_.fn_up());
        if (op == "dictate") {  // a tap whose grace then elapses
            const FnDownStep down = ptt_.fn_down(false);
            // Stored even when it is empty, so that the numbers used by "grace N" count this press
            // too.
            tickets_.push_back(down.ticket);
            ptt_.fn_up();
            // A press during a recording stops it and gets no ticket, so there is no grace to
            // elapse. The text then carries the effect of the press itself.
            if (!down.ticket) return describe(down.effect) + " no ticket";
            return describe(ptt_.grace_elapsed(*down.ticket));
        }
        if (op == "grace") {
            // N counts presses from 1, so "grace 3" reads index 2. In the first row the second
            // press returned Stop(1) without a ticket but still took number 2, which is why the
            // third press is "grace 3". A press without a ticket or a number out of range is an
            // error in the row, not a call to the machine.
            if (n == 0 || n > tickets_.size() || !tickets_[n - 1]) return "no ticket";
            return describe(ptt_.grace_elapsed(*tickets_[n - 1]));
        }
        if (op == "chord") return describe(ptt_.chord(static_cast<std::uint8_t>(n)));
        // Interference returns no effect, so the row shows its result through a later step: "grace
        // 1" gives "-" if the start was dropped and Start(0,1) if it was not.
        if (op == "interfere") {
            ptt_.interfere();
            return "-";
        }
        if (op == "interrupt") return release(ptt_.interrupt());
        if (op == "finish") return describe(ptt_.finish_session(session));
        if (op == "cancel") return describe(ptt_.cancel_session(session));
        if (op == "cap") return describe(ptt_.cap_elapsed(n));
        if (op == "limit") return describe(ptt_.product_limit_elapsed(n));
        if (op == "failed") {
            ptt_.start_failed(n);
            return "-";
        }
        if (op == "taken") {  // the worker handled the session's Cancel
            ptt_.clear_cancelled(n);
            return "-";
        }
        if (op == "cancelled?") return ptt_.is_cancelled(n) ? "yes" : "no";
        if (op == "recording?") return ptt_.recording ? std::to_string(*ptt_.recording) : "none";
        if (op == "generations?") {
            return "press=" + std::to_string(ptt_.press_generation) +
                   " chord=" + std::to_string(ptt_.chord_generation);
        }
        // Words not handled above are taken as input sources, and an argument other than "down"
        // counts as a release.
        return input(op, arg == "down");
    }

  private:
    std::string press(const FnDownStep& down) {
        tickets_.push_back(down.ticket);
        // The parts are appended in a fixed order: effect, then "webview" for a page-owned press,
        // then "ticket". A native owner is not named, so "- ticket" means no effect, native, grace
        // armed.
        std::string out = describe(down.effect);
        if (down.owner == FnOwner::Webview) out += " webview";
        if (down.ticket) out += " ticket";
        return out;
    }
    std::string release(const OwnerStep& up) {
        return describe(up.effect) + " " + describe_owner(up.owner);
    }
    // "tap", "hid", "appkit", "iohid-raw", "iohid-poll" followed by down or up.
    std::string input(const std::string& source_name, bool pressed) {
        // Maps the row's words to the input sources. The machine accepts the event tap alone; the
        // other four are listed so that a row can show them being refused.
        const std::pair<const char*, FnInputSource> sources[] = {
            {"tap", FnInputSource::EventTap},
            {"hid", FnInputSource::HidState},
            {"appkit", FnInputSource::AppKitFlagsChanged},
            {"iohid-raw", FnInputSource::IohidRaw},
            {"iohid-poll", FnInputSource::IohidPoll},
        };
        for (const auto& [name, source] : sources) {
            if (source_name != name) continue;
            FnInputStep step = ptt_.fn_input(source, pressed, false);
            // Returns before a ticket is stored, so refused presses take no number. In the last
            // row four presses are refused and the tap's press is still "grace 1".
            if (!step.report) return "refused";
            // An accepted press goes through the same helper as "down", so it is numbered and
            // rendered alike. The owner is filled in as Native, so "webview" cannot appear for
            // these steps.
            if (pressed) return press({step.effect, FnOwner::Native, step.report->ticket});
            return release({step.effect, step.report->owner});
        }
        // A misspelt step comes back as this text and fails its comparison instead of passing
        // silently.
        return "unknown step";
    }

    PushToTalk ptt_;
    // One entry for each accepted press, in order, empty where the machine armed no grace.
    std::vector<std::optional<GraceTicket>> tickets_;
};

TEST(PushToTalkMachine, OperationsEffectsAndTickets) {
    struct Row {
        const char* name;
        // Steps that return nothing from the machine are expected as "-", the same text as an
        // empty effect.
        std::vector<std::pair<std::string, std::string>> steps;  // step, what came out
    };
    // Sessions count up from 1 with each Start in a row. A start from the grace has mode 0, and
    // one from a chord has the chord's number: after "dictate" gives Start(0,1), the next "down"
    // gives Stop(1) and "chord 2" gives Start(2,2). Whether a release stops depends on the chord:
    // with "chord 1" in the hold, "up" returns Stop(1), and without one the recording goes on. A
    // ticket can outlive its press, so many rows fire an old grace or limit to show that it
    // changes nothing.
    const Row rows[] = {
        {"a tap starts 200 ms after the press, the next press stops, the next tap starts again",
         {{"down", "- ticket"},
          {"up", "- owner=native"},
          {"grace 1", "Start(0,1)"},
          {"down", "Stop(1)"},
          {"up", "- owner=native"},
          {"down", "- ticket"},
          {"up", "- owner=native"},
          {"grace 3", "Start(0,2)"}}},
        {"holding Fn starts like a tap and the release does not stop",
         {{"down", "- ticket"}, {"grace 1", "Start(0,1)"}, {"up", "- owner=native"}}},
        {"a second press within the grace starts nothing",
         {{"down", "- ticket"},
          {"up", "- owner=native"},
          {"down", "-"},
          {"up", "- owner=native"},
          {"grace 1", "-"},
          {"recording?", "none"},
          {"down", "- ticket"}}},
        {"a press owned by the page leaves the recording running",
         {{"dictate", "Start(0,1)"},
          {"down webview", "- webview"},
          {"up", "- owner=webview"},
          {"recording?", "1"}}},
        {"a press owned by the page drops the pending native start",
         {{"down", "- ticket"},
          {"up", "- owner=native"},
          {"down webview", "- webview"},
          {"grace 1", "-"},
          {"up", "- owner=webview"},
          {"recording?", "none"}}},
        {"Space within the grace starts an assistant recording at once, release stops it",
         {{"down", "- ticket"},
          {"chord 1", "Start(1,1)"},
          {"grace 1", "-"},
          {"up", "Stop(1) owner=native"}}},
        {"Space after the grace switches the mode and release stops",
         {{"down", "- ticket"},
          {"grace 1", "Start(0,1)"},
          {"chord 1", "SetMode(1,1)"},
          {"up", "Stop(1) owner=native"}}},
        {"a chord while the page holds Fn records nothing but counts",
         {{"down webview", "- webview"},
          {"chord 1", "-"},
          {"generations?", "press=1 chord=1"},
          {"up", "- owner=webview"}}},
        {"an arrow key within the grace drops the start",
         {{"down", "- ticket"}, {"interfere", "-"}, {"grace 1", "-"}, {"up", "- owner=native"}}},
        {"interference without Fn held changes nothing",
         {{"down", "- ticket"},
          {"up", "- owner=native"},
          {"interfere", "-"},
          {"grace 1", "Start(0,1)"}}},
        {"an interrupted hold stops the recording and ignores presses until a release",
         {{"down", "- ticket"},
          {"grace 1", "Start(0,1)"},
          {"interrupt", "Stop(1) owner=native"},
          {"down", "-"},
          {"up", "- owner=none"},
          {"down", "- ticket"}}},
        {"an interruption without Fn held stops but blocks nothing",
         {{"dictate", "Start(0,1)"}, {"interrupt", "Stop(1) owner=none"}, {"down", "- ticket"}}},
        {"a release without a press reports no owner", {{"up", "- owner=none"}}},
        {"a press during a recording stops it and a chord in that hold starts another",
         {{"dictate", "Start(0,1)"},
          {"down", "Stop(1)"},
          {"chord 2", "Start(2,2)"},
          {"up", "Stop(2) owner=native"}}},
        {"finishing an older session does nothing",
         {{"dictate", "Start(0,1)"},
          {"finish", "Stop(1)"},
          {"dictate", "Start(0,2)"},
          {"finish 1", "-"},
          {"recording?", "2"},
          {"finish 2", "Stop(2)"}}},
        {"finishing with no session drops a pending start",
         {{"down", "- ticket"}, {"up", "- owner=native"}, {"finish", "-"}, {"grace 1", "-"}}},
        {"a cancel is marked until the worker takes it",
         {{"dictate", "Start(0,1)"},
          {"cancel 1", "Cancel(1)"},
          {"cancelled? 1", "yes"},
          {"cancel", "-"},
          {"taken 1", "-"},
          {"cancelled? 1", "no"}}},
        {"a timer of an earlier session does nothing",
         {{"dictate", "Start(0,1)"},
          {"cancel 1", "Cancel(1)"},
          {"dictate", "Start(0,2)"},
          {"limit 1", "-"},
          {"cap 1", "-"},
          {"limit 2", "StopAtLimit(2)"},
          {"cap 2", "-"}}},
        {"the safety cap stops with a plain Stop",
         {{"dictate", "Start(0,1)"}, {"cap 1", "Stop(1)"}}},
        {"a failed start is forgotten and the next press arms a grace",
         {{"dictate", "Start(0,1)"},
          {"failed 1", "-"},
          {"recording?", "none"},
          {"down", "- ticket"}}},
        {"only the event tap reaches the machine",
         {{"hid down", "refused"},
          {"appkit down", "refused"},
          {"iohid-raw down", "refused"},
          {"iohid-poll down", "refused"},
          {"generations?", "press=0 chord=0"},
          {"tap down", "- ticket"},
          {"hid up", "refused"},
          {"tap up", "- owner=native"},
          {"grace 1", "Start(0,1)"}}},
    };
    for (const auto& row : rows) {
        // A new machine for each row, so ticket and session numbers start at 1 again.
        Script script;
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const auto& [step, expected] = row.steps[i];
            // A mismatch does not end the row, and later steps go on from the state it left. When
            // several steps of a row fail, the first is the one to look at.
            EXPECT_EQ(script.step(step), expected)
                << row.name << ", step " << i + 1 << " (" << step << ")";
        }
    }
}

TEST(KeyState, RisingEdgesAndChords) {
    // Each step: which key (fn, space, shift), pressed, Fn in the event's
    // flags, and what came back ("rising"/"-" for Fn, "new"/"chord"/"-" else).
    struct Row {
        const char* name;
        std::vector<std::tuple<const char*, bool, bool, const char*>> steps;
    };
    // A chord is opened by a press with Fn held or flagged in the event, and is closed by that
    // key's release. Repeats and the release stay "chord" even if Fn went up in between, and a
    // second release gives "-". A press before Fn opens nothing, yet a repeat of it once Fn is
    // down counts as "new".
    const Row rows[] = {
        {"Fn reports only its rising edge",
         {{"fn", true, false, "rising"},
          {"fn", true, false, "-"},
          {"fn", false, false, "-"},
          {"fn", true, false, "rising"}}},
        {"Space with Fn held: one new chord, repeats stay in it, the release belongs to it",
         {{"fn", true, false, "rising"},
          {"space", true, false, "new"},
          {"space", true, false, "chord"},
          {"space", false, false, "chord"},
          {"space", false, false, "-"}}},
        {"Fn seen only in the event's flags still makes a chord",
         {{"space", true, true, "new"}, {"space", false, false, "chord"}}},
        {"Space down before Fn is no chord until Space comes again",
         {{"space", true, false, "-"},
          {"fn", true, false, "rising"},
          {"space", true, false, "new"}}},
        {"Left Shift after an Fn chord: the release belongs to it with or without Fn",
         {{"fn", true, false, "rising"},
          {"shift", true, false, "new"},
          {"fn", false, false, "-"},
          {"shift", false, false, "chord"},
          {"shift", true, false, "-"}}},
    };
    for (const auto& row : rows) {
        KeyState keys;
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const auto& [key, pressed, fn_seen, expected] = row.steps[i];
            std::string got;
            // Fn steps have no use for the flag column; it matters to the other keys alone.
            if (std::string(key) == "fn") {
                got = keys.set_function(pressed) ? "rising" : "-";
            } else {
                // A key name other than "fn" and "space" is treated as Left Shift, so a new key in
                // the table needs its own branch here.
                const ChordEdge edge = std::string(key) == "space"
                                           ? keys.set_space(pressed, fn_seen)
                                           : keys.set_left_shift(pressed, fn_seen);
                // The new edge is tested first, because a press that opens a chord may also report
                // that it belongs to one.
                got = edge.new_chord ? "new" : edge.chord ? "chord" : "-";
            }
            EXPECT_EQ(got, expected) << row.name << ", step " << i + 1;
        }
    }
}

}  // namespace
}  // namespace quendle::macos
