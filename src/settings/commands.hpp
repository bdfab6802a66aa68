// The settings commands, for the program's command table, and the decoder of a settings record
// as a command's argument: a command that takes one reads it by the same rules as
// "settings.json", so a record that cannot be read is refused before the command runs.
#pragma once

#include <string>
#include <vector>

#include "commands/command.hpp"
#include "core/settings.hpp"

namespace kelvaris::settings {

// get_settings, set_settings.
std::vector<commands::Command> settings_commands();

}  // namespace kelvaris::settings

namespace kelvaris::commands {

template <>
struct ArgDecoder<core::Settings> {
    static Expected<core::Settings, std::string> decode(const Json& value) {
        return core::read_settings(value);
    }
};

}  // namespace kelvaris::commands
