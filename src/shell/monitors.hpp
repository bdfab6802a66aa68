// The monitors the system reports, for placing windows.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvaris::shell {

// One monitor, in physical pixels and desktop coordinates.
struct Monitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1.0;  // physical pixels per logical pixel
    bool primary = false;

    bool operator==(const Monitor&) const = default;
};

class Monitors {
  public:
    virtual ~Monitors() = default;
    // In the system's order; empty when there is no display.
    virtual std::vector<Monitor> monitors() = 0;
};

}  // namespace kelvaris::shell
