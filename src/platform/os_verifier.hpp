// The operating system's own check that the signed-in user is present (a password or
// biometric prompt of the system). The program never sees the user's credentials.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace kelvaris::platform {

class OsVerifier {
  public:
    virtual ~OsVerifier() = default;
    // What the user calls this check on this system, for the page; it reads in "your PIN or
    // {}", "{} didn't recognise them" and "{} (not available)". Never empty.
    virtual std::string label() = 0;
    // The kind of check this backend offers when it is available, such as "polkit"; never
    // "none", the word for no check.
    virtual std::string kind() = 0;
    // Whether the check can verify the current user here. May block; called once per run.
    virtual bool probe() = 0;
    // Shows the system's prompt with the message (attached to the window where the system
    // allows it); true when the user was verified, false when the user cancelled or was
    // refused, an error text when no answer could be had (no prompt could be shown, nobody
    // answered it, the system failed). Blocks until the prompt ends.
    virtual Expected<bool, std::string> verify(std::string_view window_label, std::string_view message) = 0;
};

}  // namespace kelvaris::platform
