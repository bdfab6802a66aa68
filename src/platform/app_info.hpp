// What the desktop says about an installed application: its readable name and its icon, from
// the desktop entry that starts the executable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvaris::platform {

// Straight (not premultiplied) RGBA, rows top-down, width × height × 4 bytes.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    bool operator==(const RgbaImage&) const = default;
};

class AppInfo {
  public:
    virtual ~AppInfo() = default;
    // The localised name of the application whose executable this is (an absolute path); none
    // when no desktop entry names it, or its name is blank.
    virtual std::optional<std::string> name(const std::string& exe) = 0;
    // Its icon, decoded, at most 256 pixels a side; none when there is no icon or it cannot be
    // read. Reads and decodes files: never call on the main thread.
    virtual std::optional<RgbaImage> icon(const std::string& exe) = 0;
};

}  // namespace kelvaris::platform
