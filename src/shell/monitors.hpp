// The monitors the system reports, for placing windows.
#pragma once

#include <cstdint>
#include <optional>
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

// A monitor's area in the logical pixels windows are placed in.
struct LogicalArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
inline LogicalArea logical_area(const Monitor& monitor) {
    const double scale = monitor.scale > 0 ? monitor.scale : 1.0;
    return {static_cast<int>(monitor.x / scale), static_cast<int>(monitor.y / scale),
            static_cast<int>(monitor.width / scale), static_cast<int>(monitor.height / scale)};
}

struct CursorPoint {
    double x = 0;
    double y = 0;

    bool operator==(const CursorPoint&) const = default;
};

class Monitors {
  public:
    virtual ~Monitors() = default;
    // In the system's order; empty when there is no display.
    virtual std::vector<Monitor> monitors() = 0;
    // Where the pointer is, in physical pixels and desktop coordinates; none when the system
    // does not tell (no display, or a pointer outside every screen).
    virtual std::optional<CursorPoint> cursor() = 0;
};

}  // namespace kelvaris::shell
