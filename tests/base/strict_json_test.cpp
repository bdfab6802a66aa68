#include "base/strict_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace kelvaris::json {
namespace {

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

TEST(StrictJson, AcceptsWhatPlainParsingAcceptsWhenNoKeyRepeats) {
    const std::string texts[] = {
        "{}",
        "[]",
        "0",
        "\"text\"",
        "null",
        " \t\r\n{\"a\": [1, 2.5, -3, true, false, null, \"x\"]} \n",
        "{\"a\":{\"k\":1},\"b\":{\"k\":2}}",  // the same key in sibling objects
        "[{\"k\":1},{\"k\":2}]",              // the same key in each object of an array
        "{\"k\":{\"k\":{\"k\":1}}}",          // the same key at each depth
        "{\"a\":1,\"A\":2}",                  // keys differ by case
        "{\"\":1,\"a\":{\"\":2}}",
        "{\"\\u00e9\":\"\xc3\xa9\"}",
        nested_arrays(kMaxDepth),
        nested_objects(kMaxDepth),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto value = parse_strict(text);
        ASSERT_TRUE(value.has_value()) << value.error();
        EXPECT_EQ(*value, nlohmann::json::parse(text));

        const auto ordered = parse_strict_ordered(text);
        ASSERT_TRUE(ordered.has_value()) << ordered.error();
        EXPECT_EQ(*ordered, nlohmann::ordered_json::parse(text));
    }
}

TEST(StrictJson, RefusesWithAShortReason) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"{\"a\":1,\"a\":2}", "duplicate key \"a\""},
        {"{\"name\":1,\"b\":2,\"name\":1}", "duplicate key \"name\""},
        {"{\"x\":{\"a\":1,\"b\":2,\"a\":3}}", "duplicate key \"a\""},
        {"[{\"k\":1},{\"k\":2,\"k\":3}]", "duplicate key \"k\""},
        {"{\"x\":[{\"y\":{\"z\":1,\"z\":1}}]}", "duplicate key \"z\""},
        {"{\"a\":1,\"\\u0061\":2}", "duplicate key \"a\""},  // an escape names the same key
        {"{\"\\u0001\":1,\"\\u0001\":2}", "duplicate key \"\\u0001\""},
        {"[1] x", "invalid JSON at byte 5"},
        {"{} {}", "invalid JSON at byte 4"},
        {"[1,]", "invalid JSON at byte 4"},
        {"{\"a\" 1}", "invalid JSON at byte 6"},
        {"01", "invalid JSON at byte 2"},
        {"// note\n1", "invalid JSON at byte 1"},
        {"\"\xff\"", "invalid JSON at byte 2"},
        {"\"\xc3\"", "invalid JSON at byte 3"},
        {"\"\\ud800\"", "invalid JSON at byte 8"},
        {"1e400", "invalid JSON at byte 5"},
        {"\xEF\xBB\xBF{}", "invalid JSON at byte 1"},  // a byte-order mark
        {"\xEF\xBB\xBF", "invalid JSON at byte 1"},
        {"", "unexpected end of JSON text"},
        {"  ", "unexpected end of JSON text"},
        {"{\"a\":", "unexpected end of JSON text"},
        {"tru", "unexpected end of JSON text"},
        {nested_arrays(kMaxDepth + 1), "JSON nested deeper than 128 levels"},
        {nested_objects(kMaxDepth + 1), "JSON nested deeper than 128 levels"},
        {std::string(1'000'000, '['), "JSON nested deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        const auto value = parse_strict(c.text);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error(), c.error);

        const auto ordered = parse_strict_ordered(c.text);
        ASSERT_FALSE(ordered.has_value());
        EXPECT_EQ(ordered.error(), c.error);
    }
}

TEST(StrictJson, KeepsSixtyFourBitIntegersExact) {
    const auto value = parse_strict(R"({"max":18446744073709551615,"min":-9223372036854775808})");
    ASSERT_TRUE(value.has_value()) << value.error();

    const auto& max = (*value)["max"];
    EXPECT_TRUE(max.is_number_unsigned());
    EXPECT_EQ(max.get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());

    const auto& min = (*value)["min"];
    EXPECT_TRUE(min.is_number_integer());
    EXPECT_FALSE(min.is_number_unsigned());
    EXPECT_EQ(min.get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
}

TEST(StrictJson, OrderedResultKeepsTheKeyOrderOfTheText) {
    const std::string text = R"({"b":1,"a":{"z":[{"y":2,"x":3}],"c":null}})";
    const auto value = parse_strict_ordered(text);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(value->dump(), text);
}

}  // namespace
}  // namespace kelvaris::json
