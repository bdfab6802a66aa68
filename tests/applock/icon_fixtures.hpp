// What the icon tests share: images to give, and reading back the PNG inside an icon answer.
#pragma once

#include <png.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "applock/icon_image.hpp"
#include "base/codec.hpp"
#include "platform/app_info.hpp"

namespace kelvaris::applock {

using Rgba = std::array<std::uint8_t, 4>;

inline platform::RgbaImage solid_image(int width, int height, Rgba colour) {
    platform::RgbaImage image{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
    return image;
}

// The image of a PNG file, as 8-bit RGBA; none when libpng refuses it.
inline std::optional<platform::RgbaImage> decode_png(std::string_view bytes) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
    png.format = PNG_FORMAT_RGBA;
    platform::RgbaImage image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return image;
}

// The image inside an icon answer; none when the answer is not a PNG data address.
inline std::optional<platform::RgbaImage> image_of_answer(std::string_view answer) {
    if (!answer.starts_with(kIconDataPrefix)) return std::nullopt;
    const auto bytes = codec::base64_decode(answer.substr(kIconDataPrefix.size()));
    if (!bytes) return std::nullopt;
    return decode_png({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
}

}  // namespace kelvaris::applock
