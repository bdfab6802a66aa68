// The face commands of the main window: face_diagnose and reenrol_face. verify_face and face_hint
// answer challenges and are the unlock checks' commands.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::face {

std::vector<commands::Command> face_commands();

}  // namespace kelvaris::face
