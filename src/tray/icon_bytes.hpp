// The tray's two icons as the build embedded them: 32 x 32 RGBA PNG images.
#pragma once

#include <cstdint>
#include <span>

namespace kelvaris::tray {

std::span<const std::uint8_t> active_png();
std::span<const std::uint8_t> paused_png();

}  // namespace kelvaris::tray
