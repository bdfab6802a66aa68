// The unlock checks' commands, one list per job; unlock_commands() joins them.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::unlock {

std::vector<commands::Command> challenge_commands();   // challenge_open, _info, _cancel
std::vector<commands::Command> secret_commands();      // verify_pin, verify_recovery
std::vector<commands::Command> os_check_commands();    // verify_os
std::vector<commands::Command> face_check_commands();  // verify_face, face_hint
std::vector<commands::Command> intruder_commands();    // save_intruder, intruder_list, _mark_seen, _clear

}  // namespace kelvaris::unlock
