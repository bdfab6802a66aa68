// The OS check on Linux: polkit. The program's action "<app id>.unlock" (installed by
// scripts/setup.sh into polkit's actions folder, from data/polkit/) asks the user for their own
// password ("auth_self"). The desktop's authentication agent shows that dialog, not attached to
// the program's window; the program never sees the password.
//
// probe: the authority answers on the system bus and knows the action. verify: polkit's
// CheckAuthorization for this process with user interaction allowed; authorised is verified;
// refused or cancelled is not verified; a result that is still a challenge (no agent answered)
// and any error are an error text. Any thread may call; verify blocks until the agent is done.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/os_verifier.hpp"

namespace kelvaris::platform::polkit {

inline constexpr std::string_view kLabel = "Login password";
inline constexpr std::string_view kKind = "polkit";

std::string unlock_action(std::string_view app_id);

std::shared_ptr<OsVerifier> make_verifier(std::string app_id);

}  // namespace kelvaris::platform::polkit
