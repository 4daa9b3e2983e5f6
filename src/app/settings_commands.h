#pragma once
// The setting commands the pages push their settings through, and the three
// change events that let each page follow a change the other page made.

#include <functional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "config/settings.h"
#include "polish/settings.h"

namespace quendle::app {

// Sends one event to every window.
using EmitFn =
    std::function<Result<void, std::string>(const std::string& event, const Json& payload)>;

// Both store first and then emit their change event ({"language": name}) after
// every successful call, changed or not. A failed emit becomes the command's
// error while the new value stays in force.
Result<void, std::string> set_dictation_language(config::DictationSettings& settings,
                                                 const EmitFn& emit, std::string_view language);
Result<void, std::string> set_translation_target_language(config::DictationSettings& settings,
                                                          const EmitFn& emit,
                                                          std::string_view language);
// Emits "app-locale-changed" ({"locale": the text sent}) only when the stored
// value changed; that emit is never reported as a failure.
Result<void, std::string> set_app_locale(config::DictationSettings& settings, const EmitFn& emit,
                                         std::string_view locale);

// Adds the setting rows, bound to `settings`.
void register_settings_commands(commands::CommandTable& table,
                                config::DictationSettings& settings = config::DICTATION_SETTINGS());

// The "set_smart_polish" row that the dispatcher matches before the table.
commands::CommandRow smart_polish_command_row(polish::SettingsStore& store = polish::SETTINGS());

}  // namespace quendle::app
