// The enrolment's QR code: the SVG writer's sizes and text, and a real link drawn module for
// module as the encoder made it.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "crypto/secret.hpp"
#include "safe/gate.hpp"

namespace kelvaris::safe {
namespace {

struct SvgPicture {
    // side is the picture's width and height in pixels. module is the pixel size of one square and
    // stays 0 until the first square is read.
    std::size_t side = 0;
    std::size_t module = 0;
    std::vector<std::pair<std::size_t, std::size_t>> squares;  // top-left pixel corners, in order
};

// Reads back what the writer draws: the side, and each square subpath of the one path.
SvgPicture read_svg(const std::string& svg) {
    SvgPicture picture;
    std::smatch match;
    EXPECT_TRUE(std::regex_search(svg, match, std::regex(R"re(<svg [^>]*width="(\d+)" height="(\d+)")re")));
    picture.side = std::stoul(match[1]);
    // The picture must be square: the width and height captures must be equal.
    EXPECT_EQ(match[1], match[2]);
    EXPECT_TRUE(std::regex_search(svg, match, std::regex(R"re(<path fill="#0b0d13" d="([^"]*)"/>)re")));
    const std::string path = match[1];
    // A subpath moves to x y, then draws h, v and h- of one size; the backreference \3 makes any
    // non-square subpath fail to match.
    const std::regex square(R"re(M(\d+) (\d+)h(\d+)v\3h-\3z)re");
    std::size_t consumed = 0;
    for (auto it = std::sregex_iterator(path.begin(), path.end(), square); it != std::sregex_iterator();
         ++it) {
        // Each match must start where the previous one ended, so any other text between squares
        // fails here.
        EXPECT_EQ(static_cast<std::size_t>(it->position()), consumed) << "only squares in the path";
        consumed += it->length();
        const std::size_t size = std::stoul((*it)[3]);
        // The first square sets the module size; every later square must have the same size.
        if (picture.module == 0) picture.module = size;
        EXPECT_EQ(size, picture.module);
        picture.squares.emplace_back(std::stoul((*it)[1]), std::stoul((*it)[2]));
    }
    EXPECT_EQ(consumed, path.size());
    return picture;
}

TEST(QrSvg, PictureSizeFollowsTheModuleCount) {
    struct Case {
        std::size_t modules, module_px, side;
    };
    // Each side is (modules + 8) × module_px: 25 gives 33×8=264, 41 gives 49×5=245, 1 gives
    // 9×26=234, and 300 gives 308×1. module_px shrinks as the module count grows.
    const std::vector<Case> cases{
        {25, 8, 264}, {41, 5, 245}, {21, 8, 232}, {1, 26, 234}, {177, 2, 370}, {300, 1, 308},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> dark(c.modules * c.modules, 0);
        dark.back() = 1;
        const auto picture = read_svg(qr_svg_from_modules(c.modules, dark));
        EXPECT_EQ(picture.side, c.side) << c.modules;
        EXPECT_EQ(picture.module, c.module_px) << c.modules;
        ASSERT_EQ(picture.squares.size(), 1U);
        // A quiet zone of four modules sits before the grid, so for 25 modules the last square is
        // at (24+4)×8 = 224.
        const std::size_t last = (c.modules - 1 + 4) * c.module_px;
        EXPECT_EQ(picture.squares[0], std::make_pair(last, last)) << c.modules;
    }
}

TEST(QrSvg, WritesTheWholeTextInRowOrder) {
    std::vector<std::uint8_t> dark(25 * 25, 0);
    // Index is row×25+column. Here (24,24) draws at 224 224, (row 1, column 3) at x=(3+4)×8=56,
    // y=(1+4)×8=40, and index 0 at 32 32. The path lists them in row order.
    dark[24 * 25 + 24] = 1;
    dark[1 * 25 + 3] = 1;
    dark[0] = 1;
    EXPECT_EQ(qr_svg_from_modules(25, dark),
              "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
              "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"264\" height=\"264\" "
              "viewBox=\"0 0 264 264\" shape-rendering=\"crispEdges\">"
              "<rect width=\"264\" height=\"264\" fill=\"#ffffff\"/>"
              "<path fill=\"#0b0d13\" d=\"M32 32h8v8h-8zM56 40h8v8h-8zM224 224h8v8h-8z\"/></svg>");
}

TEST(QrSvg, DrawsARealLinkAsTheEncoderMadeIt) {
    const crypto::SecretBytes secret(20, 0x5A);
    const std::string link = otpauth_uri(secret);
    // Encodes with libqrencode at version 0 (the smallest that fits), level M, 8-bit mode and
    // case-sensitive. qr_svg must draw exactly these modules.
    const std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString(link.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
    ASSERT_TRUE(code);
    const auto modules = static_cast<std::size_t>(code->width);

    const auto svg = qr_svg(link);
    ASSERT_TRUE(svg.has_value());
    const auto picture = read_svg(*svg);
    ASSERT_GT(picture.module, 0U);
    ASSERT_EQ(picture.side % picture.module, 0U);
    EXPECT_EQ(picture.side / picture.module, modules + 8);

    std::vector<std::uint8_t> drawn(modules * modules, 0);
    for (const auto& [x, y] : picture.squares) {
        ASSERT_EQ(x % picture.module, 0U);
        ASSERT_EQ(y % picture.module, 0U);
        // This subtraction removes the four quiet-zone modules. The values are unsigned, so a
        // square in the quiet zone wraps to a huge number and fails the ASSERT_LT below.
        const std::size_t mx = x / picture.module - 4;
        const std::size_t my = y / picture.module - 4;
        ASSERT_LT(mx, modules);
        ASSERT_LT(my, modules);
        drawn[my * modules + mx] = 1;
    }
    // libqrencode marks a dark module in the low bit of each data byte. Every dark module must be
    // drawn and no light one.
    for (std::size_t i = 0; i < drawn.size(); ++i) ASSERT_EQ(drawn[i], code->data[i] & 1U) << i;
}

}  // namespace
}  // namespace kelvaris::safe
