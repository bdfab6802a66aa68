// An application's icon as the app-lock pages show it: at most 64 pixels a side, as a PNG in a
// data address. Pure functions, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_info.hpp"

namespace kelvaris::applock {

inline constexpr int kIconSide = 64;
inline constexpr std::size_t kMaxIconPngBytes = 65536;
inline constexpr std::string_view kIconDataPrefix = "data:image/png;base64,";

// An image whose sides are at least 1 and whose pixels are exactly width × height × 4 bytes.
bool is_well_formed(const platform::RgbaImage& image);

// Scaled down to fit 64 × 64 keeping its aspect: the factor is the smaller of 64 / width and
// 64 / height, each side rounded to the nearest whole number and at least 1. Lanczos3, filtered
// on premultiplied alpha, so a transparent pixel lends no colour to its neighbours. An image of
// at most 64 × 64 is returned as it is. Only for a well-formed image.
platform::RgbaImage fit_icon(const platform::RgbaImage& image);

bool fully_transparent(const platform::RgbaImage& image);

// A PNG file of the image, 8 bits per channel RGBA; none when it cannot be encoded.
std::optional<std::vector<std::uint8_t>> encode_png(const platform::RgbaImage& image);

// The whole way from a decoded icon to the page's answer: fitted, none when malformed, larger
// than 1024 pixels a side, fully transparent or when the PNG would exceed 65,536 bytes, else
// "data:image/png;base64," and the PNG's standard Base64.
std::optional<std::string> icon_answer(const platform::RgbaImage& image);

}  // namespace kelvaris::applock
