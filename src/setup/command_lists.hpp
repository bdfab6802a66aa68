// The setup commands, one list per job; setup_commands() joins them.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::setup {

// setup_begin, setup_enrol_face, setup_set_pin, change_pin, setup_finish
std::vector<commands::Command> session_commands();
// setup_recovery_key, regenerate_recovery, recovery_status, recovery_waiting, recovery_closed,
// setup_save_recovery, save_recovery_file, restore_vault, restore_with_pin
std::vector<commands::Command> recovery_commands();

}  // namespace kelvaris::setup
