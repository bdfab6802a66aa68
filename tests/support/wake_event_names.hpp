// Wake events by name in test failures.
#pragma once

#include <ostream>
#include <string_view>

#include "platform/session_events.hpp"

namespace kelvaris::platform {

inline std::string_view name_of(WakeEvent event) {
    switch (event) {
        case WakeEvent::Suspend:
            return "Suspend";
        case WakeEvent::Resume:
            return "Resume";
        case WakeEvent::SessionLock:
            return "SessionLock";
        case WakeEvent::SessionUnlock:
            return "SessionUnlock";
        case WakeEvent::DisplayOff:
            return "DisplayOff";
        case WakeEvent::DisplayOn:
            return "DisplayOn";
    }
    return "an unknown event";
}

// GoogleTest finds it beside the type.
inline void PrintTo(WakeEvent event, std::ostream* out) {
    *out << name_of(event);
}

}  // namespace kelvaris::platform
