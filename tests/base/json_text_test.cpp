/*
 * Checks that write_compact gives, byte for byte, the text nlohmann-json's own dump gives with the
 * same settings. The reference helper fixes those settings. Each case compares the two outputs and
 * prints the expected text on a mismatch. The cases cover scalars at their limits, escapes,
 * control bytes, valid and broken UTF-8, nested containers, a binary value and very long strings.
 */
#include "base/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kelvaris::json {
namespace {

using Json = nlohmann::json;
using namespace std::string_literals;

// The settings are: -1 means no newlines or indentation, false leaves non-ASCII bytes unescaped,
// and replace swaps invalid UTF-8 for U+FFFD instead of throwing.
std::string reference(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(WriteCompact, WritesWhatTheDumpWrites) {
    const std::string long_plain(300'000, 'A');
    const std::vector<Json> values = {
        nullptr,
        true,
        false,
        0,
        -1,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max(),
        0.1,
        -2.5e300,
        1e-320,
        std::numeric_limits<double>::quiet_NaN(),  // null, as the dump writes it
        "",
        "plain text",
        long_plain,
        "quote \" backslash \\ slash /",
        "controls \x01\x1f\b\f\n\r\t and NUL \0 end"s,
        "DEL \x7f",
        "UTF-8 \xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80",
        "invalid \xFF\xFE, cut \xE2\x80, overlong \xC0\xAF",  // replaced, as the dump does
        Json::array(),
        Json::object(),
        Json::array({1, "two", nullptr, Json::array({Json::object()})}),
        Json{{"b", 1}, {"a", Json{{"\n", "x"}, {"\xFF", 2}}}, {"", Json::array({long_plain})}},
        Json::binary({1, 2, 3}, 7),
    };
    for (const auto& value : values) EXPECT_EQ(write_compact(value), reference(value)) << reference(value);
}

// Fifty records of about 137 KB each make one output of several megabytes.
TEST(WriteCompact, ManyRecordsOfBase64InOneList) {
    Json list = Json::array();
    for (int i = 0; i < 50; ++i) {
        list.push_back(Json{{"id", std::to_string(i)},
                            {"at", 1'700'000'000'000 + i},
                            {"method", "face"},
                            {"image", "data:image/jpeg;base64," + std::string(137'000, 'Q') + "+/=="}});
    }
    EXPECT_EQ(write_compact(list), reference(list));
}

}  // namespace
}  // namespace kelvaris::json
