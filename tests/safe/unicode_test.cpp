// The Unicode layer of the Safe: normal forms, lower-casing and the character classes.
#include "safe/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvaris::safe {
namespace {

TEST(SafeUnicode, NormalFormsAndLowerCasing) {
    struct Case {
        std::string_view input;
        std::string_view nfc;
        std::string_view nfkc;
        std::string_view lower;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"plain ASCII", "plain ASCII", "plain ASCII", "plain ascii"},
        // e + combining acute composes under both forms.
        {"Cafe\u0301", "Caf\u00e9", "Caf\u00e9", "cafe\u0301"},
        // Full-width letters and the ligature fold only under NFKC.
        {"\uff21\uff42", "\uff21\uff42", "Ab", "\uff41\uff42"},
        {"\ufb01", "\ufb01", "fi", "\ufb01"},
        // Full lower-casing of the root locale: dotted capital I becomes i + combining dot,
        // final sigma stays sigma.
        {"\u0130", "\u0130", "\u0130", "i\u0307"},
        {"\u039f\u0394\u039f\u03a3", "\u039f\u0394\u039f\u03a3", "\u039f\u0394\u039f\u03a3",
         "\u03bf\u03b4\u03bf\u03c2"},
        // One character growing into many under NFKC.
        {"\ufdfa", "\ufdfa",
         "\u0635\u0644\u0649 \u0627\u0644\u0644\u0647 \u0639\u0644\u064a\u0647 \u0648\u0633\u0644\u0645",
         "\ufdfa"},
        // A NUL byte is text like any other.
        {std::string_view("a\0B", 3), std::string_view("a\0B", 3), std::string_view("a\0B", 3),
         std::string_view("a\0b", 3)},
        // Not UTF-8: returned as it stands.
        {"A\xff", "A\xff", "A\xff", "A\xff"},
        {"\xed\xa0\x80", "\xed\xa0\x80", "\xed\xa0\x80", "\xed\xa0\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(to_nfc(c.input).view(), c.nfc);
        EXPECT_EQ(to_nfkc(c.input).view(), c.nfkc);
        EXPECT_EQ(to_lower(c.input).view(), c.lower);
    }
    // Long text grows past the first guess of the output size.
    std::string many;
    for (int i = 0; i < 200; ++i) many += "\ufdfa";
    EXPECT_EQ(to_nfkc(many).size(), 200u * 33u);
}

TEST(SafeUnicode, CharacterClasses) {
    struct Case {
        char32_t c;
        bool white, alpha, numeric, lower, upper;
    };
    const Case cases[] = {
        {U' ', true, false, false, false, false},
        {U'\t', true, false, false, false, false},
        {U'\u00a0', true, false, false, false, false},   // no-break space
        {U'\u3000', true, false, false, false, false},   // ideographic space
        {U'\u2029', true, false, false, false, false},   // paragraph separator
        {U'\u200b', false, false, false, false, false},  // zero width space is not White_Space
        {U'a', false, true, false, true, false},
        {U'Z', false, true, false, false, true},
        {U'\u00df', false, true, false, true, false},
        {U'\u0416', false, true, false, false, true},
        {U'\u4e2d', false, true, false, false, false},
        {U'7', false, false, true, false, false},
        {U'\u0663', false, false, true, false, false},  // Arabic-Indic three
        {U'\u00bd', false, false, true, false, false},  // vulgar fraction: No
        {U'\u2163', false, true, true, false, true},    // Roman four: Nl, alphabetic, upper
        {U'!', false, false, false, false, false},
        {U'\uffff', false, false, false, false, false},
        {char32_t{0x110000}, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(is_white_space(c.c), c.white);
        EXPECT_EQ(is_alphabetic(c.c), c.alpha);
        EXPECT_EQ(is_numeric(c.c), c.numeric);
        EXPECT_EQ(is_alphanumeric(c.c), c.alpha || c.numeric);
        EXPECT_EQ(is_lower_case(c.c), c.lower);
        EXPECT_EQ(is_upper_case(c.c), c.upper);
    }
}

TEST(SafeUnicode, WhiteSpaceIsExactlyTheUnicodeSet) {
    std::u32string expected = U"\t\n\v\f\r \u0085\u00a0\u1680";
    for (char32_t c = 0x2000; c <= 0x200a; ++c) expected.push_back(c);
    expected += U"\u2028\u2029\u202f\u205f\u3000";
    std::u32string found;
    for (char32_t c = 0; c <= 0x10ffff; ++c) {
        if (is_white_space(c)) found.push_back(c);
    }
    EXPECT_EQ(found, expected);
}

TEST(SafeUnicode, CodePointsAndWhiteSpaceRemoval) {
    EXPECT_EQ(code_points("a\u00e9\U0001f600"), U"a\u00e9\U0001f600");
    // Each byte that does not decode is one U+FFFD.
    EXPECT_EQ(code_points("a\xff\xe2\x82"), U"a\ufffd\ufffd\ufffd");
    const auto secret = secret_code_points("x\xffy");
    EXPECT_EQ(std::u32string(secret.begin(), secret.end()), U"x\ufffdy");

    EXPECT_EQ(remove_white_space(" AB\tCD\r\n\u00a0EF\u3000 ").view(), "ABCDEF");
    EXPECT_EQ(remove_white_space("A \xff B").view(),
              "A\xff"
              "B");
    EXPECT_EQ(remove_white_space("").view(), "");
}

TEST(SafeUnicode, TrimsWhiteSpaceAtBothEndsOnly) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases{
        {"", ""},
        {" \t\n\u3000", ""},
        {"a", "a"},
        {"\u00a0\u2028 a b\u0085\u202f", "a b"},
        {"\u200ba\u200b", "\u200ba\u200b"},  // a zero-width space is not White_Space
        {" \xff ", "\xff"},                  // a byte that does not decode stays
        {"\xe2\x80 ", "\xe2\x80"},           // a cut-off character is not white space
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << text;
}

}  // namespace
}  // namespace kelvaris::safe
