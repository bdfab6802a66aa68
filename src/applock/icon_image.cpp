#include "applock/icon_image.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/codec.hpp"

namespace kelvaris::applock {
namespace {

constexpr double kLobes = 3.0;
// Larger sources are refused: no icon needs more, and the filter's buffer stays small.
constexpr int kMaxSourceSide = 1024;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double at = std::numbers::pi * x;
    return std::sin(at) / at;
}

double lanczos3(double x) {
    return std::abs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0;
}

// The taps of one output pixel along one axis: the first source pixel and the weights, which
// add up to 1.
struct Taps {
    int first = 0;
    std::vector<double> weights;
};

// Shrinking `from` pixels to `to`: the filter is stretched by the factor, so that every source
// pixel counts; taps beyond the edge are left out and the rest renormalised.
std::vector<Taps> taps_for(int from, int to) {
    const double scale = static_cast<double>(from) / to;  // >= 1 when shrinking
    const double stretch = std::max(1.0, scale);
    const double support = kLobes * stretch;
    std::vector<Taps> all(static_cast<std::size_t>(to));
    for (int i = 0; i < to; ++i) {
        const double centre = (i + 0.5) * scale;
        const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int last = std::min(from - 1, static_cast<int>(std::ceil(centre + support)));
        Taps& taps = all[static_cast<std::size_t>(i)];
        taps.first = first;
        double sum = 0.0;
        for (int j = first; j <= last; ++j) {
            const double weight = lanczos3((j + 0.5 - centre) / stretch);
            taps.weights.push_back(weight);
            sum += weight;
        }
        if (sum != 0.0) {
            for (double& weight : taps.weights) weight /= sum;
        }
    }
    return all;
}

std::uint8_t to_byte(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

bool is_well_formed(const platform::RgbaImage& image) {
    if (image.width < 1 || image.height < 1) return false;
    const auto count = static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) * 4;
    return image.pixels.size() == count;
}

platform::RgbaImage fit_icon(const platform::RgbaImage& image) {
    if (image.width <= kIconSide && image.height <= kIconSide) return image;
    const double factor =
        std::min(static_cast<double>(kIconSide) / image.width, static_cast<double>(kIconSide) / image.height);
    const int width = std::max(1, static_cast<int>(std::lround(image.width * factor)));
    const int height = std::max(1, static_cast<int>(std::lround(image.height * factor)));

    // Across each row, then down each column, on premultiplied values, so that colour is
    // weighed by how much of it shows.
    const auto across = taps_for(image.width, width);
    std::vector<double> rows(static_cast<std::size_t>(width) * image.height * 4, 0.0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Taps& taps = across[static_cast<std::size_t>(x)];
            double* out = &rows[(static_cast<std::size_t>(y) * width + x) * 4];
            for (std::size_t k = 0; k < taps.weights.size(); ++k) {
                const std::uint8_t* in =
                    &image.pixels[(static_cast<std::size_t>(y) * image.width + taps.first + k) * 4];
                const double weight = taps.weights[k];
                const double shown = in[3] / 255.0 * weight;
                for (std::size_t c = 0; c < 3; ++c) out[c] += in[c] * shown;
                out[3] += in[3] * weight;
            }
        }
    }
    const auto down = taps_for(image.height, height);
    platform::RgbaImage fitted{width, height,
                               std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        const Taps& taps = down[static_cast<std::size_t>(y)];
        for (int x = 0; x < width; ++x) {
            double sum[4] = {0.0, 0.0, 0.0, 0.0};
            for (std::size_t k = 0; k < taps.weights.size(); ++k) {
                const double* in = &rows[((taps.first + k) * static_cast<std::size_t>(width) + x) * 4];
                for (std::size_t c = 0; c < 4; ++c) sum[c] += in[c] * taps.weights[k];
            }
            std::uint8_t* out = &fitted.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            out[3] = to_byte(sum[3]);
            if (out[3] == 0) continue;  // nothing shows: no colour either
            // Back to straight alpha; the filter's negative lobes may leave colour above the alpha.
            const double alpha = std::clamp(sum[3], 0.0, 255.0) / 255.0;
            for (std::size_t c = 0; c < 3; ++c) out[c] = to_byte(sum[c] / alpha);
        }
    }
    return fitted;
}

bool fully_transparent(const platform::RgbaImage& image) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
        if (image.pixels[i] != 0) return false;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> encode_png(const platform::RgbaImage& image) {
    if (!is_well_formed(image)) return std::nullopt;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    const auto stride = static_cast<png_int_32>(image.width * 4);
    // The simplified interface catches libpng's errors itself and only answers false.
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(png, size, 0, image.pixels.data(), stride, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(size);
    const bool written =
        png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), stride, nullptr) != 0;
    png_image_free(&png);
    if (!written) return std::nullopt;
    bytes.resize(size);
    return bytes;
}

std::optional<std::string> icon_answer(const platform::RgbaImage& image) {
    if (!is_well_formed(image) || image.width > kMaxSourceSide || image.height > kMaxSourceSide)
        return std::nullopt;
    const platform::RgbaImage fitted = fit_icon(image);
    if (fully_transparent(fitted)) return std::nullopt;
    const auto png = encode_png(fitted);
    if (!png || png->size() > kMaxIconPngBytes) return std::nullopt;
    return std::string(kIconDataPrefix) + codec::base64_encode(*png);
}

}  // namespace kelvaris::applock
