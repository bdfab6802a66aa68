// The icon pipeline: fitting into 64 × 64, the transparent icon, and the PNG data address.
#include "applock/icon_image.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icon_fixtures.hpp"

namespace kelvaris::applock {
namespace {

// One row of the fitting table: the size of the solid image given to fit_icon and the size it must
// come back with.
struct FitCase {
    int width, height;
    int fitted_width, fitted_height;
};

// The long side becomes 64 and the short side follows the ratio: 100×50 gives 64×32, and 65×64
// gives 64 × 64 / 65 ≈ 63.02, which is expected as 63. The short side never drops to zero: 1000×3
// would scale to 0.19 but stays 1. Images no larger than 64 on either side (48×48, 64×10) keep
// their size.
TEST(IconImage, AnIconIsFittedInto64KeepingItsAspectAndASmallOneIsKept) {
    const std::vector<FitCase> cases = {
        {48, 48, 48, 48}, {64, 64, 64, 64}, {256, 256, 64, 64}, {100, 50, 64, 32}, {50, 100, 32, 64},
        {65, 64, 64, 63}, {300, 1, 64, 1},  {1, 300, 1, 64},    {1000, 3, 64, 1},  {64, 10, 64, 10},
    };
    for (const auto& c : cases) {
        const auto fitted = fit_icon(solid_image(c.width, c.height, {10, 200, 30, 255}));
        EXPECT_EQ(fitted.width, c.fitted_width) << c.width << "x" << c.height;
        EXPECT_EQ(fitted.height, c.fitted_height) << c.width << "x" << c.height;
        EXPECT_TRUE(is_well_formed(fitted)) << c.width << "x" << c.height;
        // One colour stays that colour: the filter's weights add up to one.
        EXPECT_EQ(fitted, solid_image(c.fitted_width, c.fitted_height, {10, 200, 30, 255}))
            << c.width << "x" << c.height;
    }
    // Distinct bytes in every pixel show that a small image comes back byte for byte rather than
    // being resampled onto itself.
    platform::RgbaImage small{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(fit_icon(small), small);
}

// If the filter weighted colour without regard to alpha, the hidden green would bleed into the
// blended pixels at the seam. The expectations below rule that out.
TEST(IconImage, TransparentPixelsLendNoColourToTheirNeighbours) {
    // Opaque red on the left; on the right nothing shows, but its bytes say green.
    platform::RgbaImage image = solid_image(256, 256, {0, 255, 0, 0});
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 128; ++x) {
            // Byte offset of pixel (x, y) in the row-major RGBA buffer: four bytes per pixel and
            // 256 pixels per row.
            const auto at = (static_cast<std::size_t>(y) * 256 + x) * 4;
            // Red 255, green 0 and alpha 255. Blue is already 0 from the fill, so the left half
            // becomes opaque pure red.
            image.pixels[at] = 255;
            image.pixels[at + 1] = 0;
            image.pixels[at + 3] = 255;
        }
    }
    const auto fitted = fit_icon(image);
    // 256×256 is fitted to 64×64, as in the table above.
    ASSERT_EQ(fitted.width, 64);
    bool some_half = false;
    for (std::size_t at = 0; at < fitted.pixels.size(); at += 4) {
        const Rgba pixel{fitted.pixels[at], fitted.pixels[at + 1], fitted.pixels[at + 2],
                         fitted.pixels[at + 3]};
        // A pixel that shows nothing must also carry no colour bytes at all.
        if (pixel[3] == 0) {
            EXPECT_EQ(pixel, (Rgba{0, 0, 0, 0})) << "pixel " << at / 4;
        } else {
            // Every visible pixel, at any alpha, keeps the colour of the opaque half unchanged. So
            // the colour is not scaled by alpha, and no green leaks in.
            EXPECT_EQ(pixel[0], 255) << "pixel " << at / 4;
            EXPECT_EQ(pixel[1], 0) << "pixel " << at / 4;
            EXPECT_EQ(pixel[2], 0) << "pixel " << at / 4;
            // A partly transparent pixel proves the seam was actually filtered and not cut hard.
            some_half = some_half || (pixel[3] > 0 && pixel[3] < 255);
        }
    }
    EXPECT_TRUE(some_half) << "the edge between the halves is blended";
}

// Zero alpha everywhere gives no answer at either size. A single pixel with alpha 1 at byte 3, the
// first pixel's alpha, is enough for an answer.
TEST(IconImage, AnIconNothingOfWhichShowsHasNoAnswer) {
    EXPECT_EQ(icon_answer(solid_image(32, 32, {255, 255, 255, 0})), std::nullopt);
    EXPECT_EQ(icon_answer(solid_image(256, 256, {9, 9, 9, 0})), std::nullopt);
    auto one_dot = solid_image(32, 32, {255, 255, 255, 0});
    one_dot.pixels[3] = 1;
    EXPECT_NE(icon_answer(one_dot), std::nullopt);
}

TEST(IconImage, AMalformedOrHugeImageHasNoAnswer) {
    EXPECT_EQ(icon_answer({0, 0, {}}), std::nullopt);
    // 2×2×4 needs 16 bytes, so 15 is one short. In the next line, -2 × -2 × 4 also gives 16, so
    // the sides themselves must be checked, not only their product.
    EXPECT_EQ(icon_answer({2, 2, std::vector<std::uint8_t>(15, 255)}), std::nullopt);
    EXPECT_EQ(icon_answer({-2, -2, std::vector<std::uint8_t>(16, 255)}), std::nullopt);
    // A width of 1025 is refused while 1024 is accepted.
    EXPECT_EQ(icon_answer(solid_image(1025, 1, {1, 2, 3, 255})), std::nullopt);
    EXPECT_NE(icon_answer(solid_image(1024, 1, {1, 2, 3, 255})), std::nullopt);
}

TEST(IconImage, TheAnswerIsAPngDataAddressOfTheFittedImage) {
    platform::RgbaImage picture{3, 2, {255, 0,  0,  255, 0,   255, 0,   128, 0, 0, 255, 0,  //
                                       10,  20, 30, 40,  250, 240, 230, 255, 1, 2, 3,   4}};
    // The 3×2 picture needs no scaling, so decoding the answer must give back exactly the same
    // bytes. That includes the partial alphas and the transparent pixel that still holds blue.
    const auto answer = icon_answer(picture);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("data:image/png;base64,"));
    EXPECT_EQ(image_of_answer(*answer), picture);

    // 256×128 is fitted to 64×32, and the answer carries the fitted image, not the original.
    const auto large = icon_answer(solid_image(256, 128, {40, 50, 60, 255}));
    ASSERT_TRUE(large);
    EXPECT_EQ(image_of_answer(*large), solid_image(64, 32, {40, 50, 60, 255}));

    // Standard Base64 with padding, as the one codec writes it.
    const auto png = encode_png(picture);
    ASSERT_TRUE(png);
    // The whole answer is the prefix followed by the Base64 of encode_png's bytes. That holds
    // because this picture is not resized by fitting.
    EXPECT_EQ(*answer, "data:image/png;base64," + codec::base64_encode(*png));
}

}  // namespace
}  // namespace kelvaris::applock
