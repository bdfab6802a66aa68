// The entry that starts the program when the user signs in, with the launch arguments given
// to the autostart plug-in.
#pragma once

#include <string>

#include "base/expected.hpp"

namespace kelvaris::platform {

class Autostart {
  public:
    virtual ~Autostart() = default;
    // Writes the entry, which starts the program with "--autostart" at login; writing it
    // again replaces it. A failure leaves the entry as it was.
    virtual Expected<void, std::string> enable() = 0;
    // Removes the entry; an entry that is not there is no failure.
    virtual Expected<void, std::string> disable() = 0;
    virtual Expected<bool, std::string> is_enabled() = 0;
};

}  // namespace kelvaris::platform
