/*
 * Words the errors for unknown commands, missing keys and bad values; key "x" of command "open"
 * gives "invalid args `x` for command `open`: " and then the message.
 */
#include "shell/shell.h"

namespace quendle::shell {

std::string command_not_found_error(const std::string& command) {
    return "command " + command + " not found";
}

std::string missing_argument_error(const std::string& command, const std::string& key) {
    return "command " + command + " missing required key " + key;
}

std::string invalid_argument_error(const std::string& command, const std::string& key,
                                   const std::string& message) {
    return "invalid args `" + key + "` for command `" + command + "`: " + message;
}

}  // namespace quendle::shell
