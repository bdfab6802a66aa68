// The entry that starts the program when the user signs in, with the launch arguments given
// to the autostart plug-in.
#pragma once

#include <string>

#include "base/expected.hpp"

namespace kelvaris::shell {

class Autostart {
  public:
    virtual ~Autostart() = default;
    virtual Expected<void, std::string> enable() = 0;
    virtual Expected<void, std::string> disable() = 0;
    virtual Expected<bool, std::string> is_enabled() = 0;
};

}  // namespace kelvaris::shell
