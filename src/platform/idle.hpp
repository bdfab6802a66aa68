// How long the user has not touched the keyboard or the pointer.
#pragma once

#include <cstdint>
#include <optional>

namespace kelvaris::platform {

class Idle {
  public:
    virtual ~Idle() = default;
    // Whole seconds since the last input anywhere on the desktop; none when the system does
    // not tell (no display server that reports it, such as Wayland). Any thread may call.
    virtual std::optional<std::uint64_t> idle_seconds() = 0;
};

}  // namespace kelvaris::platform
