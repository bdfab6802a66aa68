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

}  // namespace
}  // namespace kelvaris::utf8
