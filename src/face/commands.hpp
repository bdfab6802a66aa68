// The face commands: verify_face (a challenge answered with a burst of frames), face_hint (does
// this frame already show the enrolled face?), face_diagnose and reenrol_face.
#pragma once

#include <vector>

#include "commands/command.hpp"

namespace kelvaris::face {

std::vector<commands::Command> face_commands();

}  // namespace kelvaris::face
