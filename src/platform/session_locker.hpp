// Locks the desktop session itself, as its own screen locker does.
#pragma once

#include <string>

#include "base/expected.hpp"

namespace kelvaris::platform {

class SessionLocker {
  public:
    virtual ~SessionLocker() = default;
    // Asks the desktop's screen locker to lock now. Fails with a short text when no locker
    // answers: success means a locker took the request, never merely that nothing refused it.
    // Any thread may call; it waits for the locker's answer for a few seconds at most.
    virtual Expected<void, std::string> lock() = 0;
};

}  // namespace kelvaris::platform
