// What the desktop session and the power system report, so that the computer locks again when
// it sleeps, when its display goes off and when the desktop session is locked or left.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/expected.hpp"

namespace kelvaris::platform {

// The odd values are the "coming back" events.
enum class WakeEvent : std::uint8_t {
    Suspend = 0,
    Resume = 1,
    SessionLock = 2,
    SessionUnlock = 3,
    DisplayOff = 4,
    DisplayOn = 5,
};

// Held while an event is being acted on. For Suspend the system's sleep waits until the last
// copy is gone (or until the system's own limit for waiting runs out); for every other event it
// is empty. It may be dropped on any thread.
using SleepHold = std::shared_ptr<void>;

// Called on the listener's own thread, one event at a time, in the order they happened.
using WakeCallback = std::function<void(WakeEvent, SleepHold)>;

class SessionEvents {
  public:
    virtual ~SessionEvents() = default;
    // Starts listening on a thread of its own, named "kelvaris-wake", and returns once it listens,
    // or with the reason it could not (within `timeout`: "did not start within N ms"). Called
    // once. The session's locked state as it stands at the start is not an event; only its
    // changes are.
    virtual Expected<void, std::string> start(WakeCallback on_event, std::chrono::milliseconds timeout) = 0;
    // Ends the listening and waits for its thread: no callback runs after it returns. Safe to
    // call twice, and when start failed or was never called; not from within the callback.
    virtual void stop() = 0;
};

}  // namespace kelvaris::platform
