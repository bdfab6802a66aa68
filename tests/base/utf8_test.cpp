// Bytes from outside shown as text: every well-formed character kept, every other byte one U+FFFD.
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvaris::utf8 {
namespace {

TEST(Utf8WithReplacements, KeepsCharactersAndReplacesEachStrayByte) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xC3\xBCn\xC3\xAF \xE6\x97\xA5 \xF0\x9F\x94\x92",
         "\xC3\xBCn\xC3\xAF \xE6\x97\xA5 \xF0\x9F\x94\x92"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"t\xE9st", "t" + r + "st"},          // Latin-1
        {"a\xE2\x82", "a" + r + r},           // cut off at the end
        {"\xC0\xAF", r + r},                  // overlong
        {"\xED\xA0\x80x", r + r + r + "x"},   // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xFF\xFE"
         "app",
         r + r + "app"},
        {"\xE2\x82\xAC\x80\xE2\x82\xAC", "\xE2\x82\xAC" + r + "\xE2\x82\xAC"},  // stray continuation
    };
    for (const auto& c : cases) {
        const auto shown = with_replacements(c.bytes);
        EXPECT_EQ(shown, c.shown) << c.bytes;
        EXPECT_TRUE(is_valid(shown));
    }
}

// One U+FFFD per ill-formed sequence stands for the bytes that begin a character and stop short.
TEST(Utf8IllFormedLength, CoversTheStartOfACharacterThatStopsShort) {
    const struct {
        std::string bytes;
        std::size_t at;
        std::size_t length;
    } cases[] = {
        {"\xE2\x82", 0, 2},          // cut off at the end
        {"\xE2\x82x", 0, 2},         // stopped by a plain character
        {"\xF0\x9F\x94", 0, 3},      // three of four
        {"\xC3", 0, 1},              // a lead alone
        {"\x80", 0, 1},              // a stray continuation
        {"\xFF", 0, 1},              // never a lead
        {"\xC0\xAF", 0, 1},          // overlong: its lead is refused
        {"\xE0\x80\x80", 0, 1},      // overlong three-byte form
        {"\xED\xA0\x80", 0, 1},      // a surrogate
        {"\xF4\x90\x80\x80", 0, 1},  // above U+10FFFF
        {"a\xE6\x97", 1, 2},         // not at the start
    };
    for (const auto& c : cases) {
        std::size_t i = c.at;
        ASSERT_FALSE(next_code_point(c.bytes, i)) << c.bytes;
        EXPECT_EQ(ill_formed_length(c.bytes, c.at), c.length) << c.bytes;
    }
}

}  // namespace
}  // namespace kelvaris::utf8
