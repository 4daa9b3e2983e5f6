#pragma once
// The quendle-devserver command line, kept apart from main() so its checks
// read as one table.
//
//   quendle-devserver [serve]            runs the service (one line per request)
//   quendle-devserver env                {"QUENDLE_CONNECT_TO":…,"QUENDLE_EXTRA_CA_FILE":…}
//   quendle-devserver approve            signs in on the newest sign-in page the
//                                        application opened and hands the link over
//   quendle-devserver say TEXT           the next recording's transcript (not empty)
//   quendle-devserver fail PATH STATUS   the next request to PATH answers STATUS
//   quendle-devserver stall VENDOR       speechmatics | deepgram
//   quendle-devserver clear              undoes fail and stall, empties the say queue
//   quendle-devserver analytics          what the analytics endpoint received
//   quendle-devserver release VERSION [MINIMUM_OS] | --disabled | --clear
//                                        what the release endpoint answers
//   quendle-devserver --help | -h        the usage, on standard output
//
// Each verb prints one JSON line: its result, or {"error":{"code","message"}}
// (a bad word quoted by its first 200 characters at most).
// Exit status: 0 done, 1 refused, 2 bad usage, 3 no development service running.

#include <ostream>
#include <string>
#include <vector>

namespace quendle::devserver {

inline constexpr int kDone = 0;
inline constexpr int kRefused = 1;
inline constexpr int kUsage = 2;
inline constexpr int kUnreachable = 3;

// `args` excludes the program name; `sim_socket` is QUENDLE_SIM_SOCKET's value
// (null when unset), which approve reads the opened pages through.
int run_cli(const std::vector<std::string>& args, const char* sim_socket, std::ostream& out,
            std::ostream& err);

}  // namespace quendle::devserver
