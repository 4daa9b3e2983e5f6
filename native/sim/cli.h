#pragma once
// The quendle-sim command line, kept apart from main() so tests run it in
// process.
//
//   quendle-sim [--socket PATH] invoke LABEL COMMAND [ARGS_JSON]
//   quendle-sim [--socket PATH] events LABEL [--event NAME]
//   quendle-sim [--socket PATH] window LABEL
//   quendle-sim [--socket PATH] listeners LABEL
//   quendle-sim [--socket PATH] page LABEL SCRIPT
//       runs SCRIPT in the window's page as the body of an async function
//       (development builds): {"ok":VALUE} or {"error":TEXT}
//   quendle-sim [--socket PATH] resize LABEL WIDTH HEIGHT  (logical points; prints window)
//   quendle-sim [--socket PATH] gate       {"blockReason","localScopeId","version"}
//   quendle-sim [--socket PATH] set-frontmost BUNDLE_ID
//   quendle-sim [--socket PATH] set-field [FIELD_JSON]
//   quendle-sim [--socket PATH] field
//   quendle-sim [--socket PATH] pasteboard
//   quendle-sim [--socket PATH] set-pasteboard [TEXT]     (no TEXT: clear it)
//   quendle-sim [--socket PATH] opened                    (one {"url":URL} line each)
//   quendle-sim [--socket PATH] permission NAME [STATE]   (no STATE: read it)
//       NAME microphone | input-monitoring | accessibility
//       STATE granted | denied | undetermined
//   quendle-sim [--socket PATH] key down|up|tap KEY       ({"held":[KEYS]})
//       KEY fn, space, left-shift, right-shift, left-control, left-option,
//       left-command, escape, return, tab, delete, left, right, up, down, a-z
//   quendle-sim [--socket PATH] displays [DISPLAYS_JSON]  (no list: print them)
//   quendle-sim [--socket PATH] pointer [X Y]             (no point: print it)
//   quendle-sim [--socket PATH] audio-route [input|output NAME [--bluetooth]]
//       ({"input":ROUTE,"output":ROUTE}; with a side, NAME becomes its default)
//   quendle-sim [--socket PATH] notice                    (the audio-route notice)
//   quendle-sim [--socket PATH] mic play FILE             (FILE relative to this folder)
//   quendle-sim [--socket PATH] mic stop
//   quendle-sim [--socket PATH] mic device NAME | --none
//       each prints {"device":{"uid":U,"name":N}|null,"playing":PATH|null}
//   quendle-sim --help | -h                               (the usage, on standard output)
//
// A LABEL that names no window of the application is refused (status 1).
//
// Displays and pointer are in AppKit's bottom-left space: the origin at the
// main display's bottom-left corner, y up.
//
// Exit status: 0 the application answered (a command's own error included)
// or the usage was asked for, 1 the application refused the request or never
// answered the command,
// 2 bad usage, 3 the application could not be reached.

#include <ostream>
#include <string>
#include <vector>

namespace quendle::sim {

inline constexpr int kCliAnswered = 0;
inline constexpr int kCliNotAnswered = 1;
inline constexpr int kCliUsage = 2;
inline constexpr int kCliUnreachable = 3;

// `args` excludes the program name. `socket_from_env` is QUENDLE_SIM_SOCKET's
// value (null when unset).
int run_cli(const std::vector<std::string>& args, const char* socket_from_env, std::ostream& out,
            std::ostream& err);

}  // namespace quendle::sim
