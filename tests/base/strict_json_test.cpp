/*
 * Tests the strict JSON reader. parse_strict and parse_strict_ordered must accept what
 * nlohmann-json accepts whenever no object repeats a key. They must refuse with a short, exact
 * reason: a duplicate key, a byte position, an early end, nesting past kMaxDepth, or a spent value
 * budget. The strongest check, expect_as_nlohmann, runs the reader and nlohmann-json's own
 * sax_parse through the same StrictBuilder and requires equal dumps or equal error texts.
 * tricky_texts feeds that check hundreds of edge cases, many of them shifted by runs of plain
 * bytes so they land at every offset.
 */
#include "base/strict_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/strict_json_any.hpp"

namespace kelvaris::json {
namespace {

// Gives depth opening brackets, then depth closing ones: depth 2 gives "[[]]", an array nested
// exactly depth levels.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Nests depth objects, each with the key a, around the value 1: depth 2 gives {"a":{"a":1}}.
std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

// Each text is also parsed by plain nlohmann-json, and the two values must be equal, for both the
// sorted and the insertion-ordered json types. Repeated keys in different objects are allowed, and
// nesting of exactly kMaxDepth still passes.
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
    // Only the first 80 bytes go into the trace, because one case is a million bytes long.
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

// The largest unsigned and smallest signed 64-bit values must come back as integers of the right
// kind, exact, not rounded through a double.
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

// Dumping the ordered result reproduces the input exactly. This works only because the input has
// no spaces and the key order was kept at every depth.
TEST(StrictJson, OrderedResultKeepsTheKeyOrderOfTheText) {
    const std::string text = R"({"b":1,"a":{"z":[{"y":2,"x":3}],"c":null}})";
    const auto value = parse_strict_ordered(text);
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(value->dump(), text);
}

// nlohmann-json's own strict parse (its lexer and parser, strict, no comments) through the
// reader's builder: what the reader must match exactly, refusals and their bytes included.
template <class Json>
Expected<Json, std::string> nlohmann_strict(std::string_view text, std::size_t max_values = kNoValueLimit) {
    // nlohmann-json's lexer skips a leading byte-order mark, but the strict reader refuses it at
    // byte 1. The reference refuses it up front so the two match.
    if (text.starts_with("\xEF\xBB\xBF")) return unexpected(std::string("invalid JSON at byte 1"));
    // Sharing the reader's builder means duplicate keys, depth and the value budget are judged by
    // the same code. Only the lexing and parsing differ.
    detail::StrictBuilder<Json> builder(text.size(), max_values);
    // The fifth argument, strict true, refuses text after the value. The sixth, ignore_comments
    // false, refuses comments.
    if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false)) {
        // If the builder recorded no reason, the reference falls back to the bare text "invalid
        // JSON". The comparison then shows whether the reader agrees.
        return unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
    return std::move(builder.result());
}

// Both sides get the same text and budget, and both must accept or both refuse. Accepted values
// are compared by their dumps rather than with ==, and refusals by their exact reason text.
template <class Json>
void expect_as_nlohmann(std::string_view text, std::size_t max_values = kNoValueLimit) {
    const auto read = parse_strict_as<Json>(text, max_values);
    const auto reference = nlohmann_strict<Json>(text, max_values);
    ASSERT_EQ(read.has_value(), reference.has_value())
        << (read ? "accepted; nlohmann-json: " + reference.error() : "refused: " + read.error());
    if (read) {
        EXPECT_EQ(read->dump(), reference->dump());  // also tells -0.0 from 0 and integers from doubles
    } else {
        EXPECT_EQ(read.error(), reference.error());
    }
}

// Tricky texts in families; each is also tried inside a string, an array and an object where
// that makes sense, and behind stretches of plain bytes of every length up to 17, so that each
// falls at every place of the reader's eight-byte steps.
std::vector<std::string> tricky_texts() {
    using namespace std::string_literals;
    // Many of these texts are cut short on purpose, so the end of the text falls inside a token,
    // an escape, a surrogate pair or a multi-byte character.
    std::vector<std::string> texts = {
        // structure and literals
        "",
        " ",
        "{",
        "}",
        "[",
        "]",
        "{,}",
        "[,]",
        "[1,]",
        "[,1]",
        "{\"a\"}",
        "{\"a\":}",
        "{\"a\":1,}",
        "{1:2}",
        "[1 2]",
        "{\"a\":1 \"b\":2}",
        "{\"a\"::1}",
        "[]]",
        "{}}",
        "[[]",
        "{\"a\":[}]",
        "tru",
        "nul",
        "fals",
        "truex",
        "nulll",
        "True",
        "t",
        "[true,false,null]",
        "[tru]",
        "{\"a\":nul}",
        // comments and trailing text
        "/**/1",
        "1//",
        "1 /",
        "1 x",
        "1 2",
        "{} \"a\"",
        "{} \"a",
        "[] 12",
        "[] -",
        "[] 1.",
        "[] tr",
        // NUL where a token starts ends the text, as in nlohmann-json
        "\0"s,
        "1\0"s,
        "[1]\0junk"s,
        "[\0]"s,
        "{\"a\":\0}"s,
        " \0"s,
        "\"a\0\""s,
        // numbers
        "-",
        "-0",
        "-01",
        "0",
        "00",
        "01",
        "0.",
        ".5",
        "1.e5",
        "1e",
        "1e+",
        "1e-",
        "1E-5",
        "1e+5",
        "+1",
        "0x10",
        "1_000",
        "-a",
        "1.5x",
        "1ex",
        "1e+x",
        "0.0",
        "-0.0",
        "1.5e309",
        "-1e309",
        "1e400",
        "1e-400",
        "-1e-400",
        "4.9e-324",
        "2.4703282292062327e-324",
        "2.4703282292062328e-324",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "123456789012345678901234567890",
        "0." + std::string(800, '1'),
        "1" + std::string(400, '0'),
        "1e99999999999999999999",
        "1e-99999999999999999999",
        "0.1e1",
        "[1,-2,3.5,-4e-2]",
        "[1e400]",
        "{\"a\":1e400}",
        // escapes
        R"("\"\\\/\b\f\n\r\t")",
        R"("\x")",
        R"("\U0041")",
        R"("\)",
        R"("\u")",
        R"("\u0")",
        R"("\u00")",
        R"("\u004")",
        R"("\u0041")",
        R"("\u004G")",
        R"("\uABCD")",
        R"("\uabcd")",
        R"("\u0000")",
        R"("a\u00e9b")",
        R"("\u20AC")",
        "\"\\\0\""s,
        "\"\\",
        "\"\\u00",
        // surrogates
        R"("\ud83d\ude00")",
        R"("\uD83D\uDE00")",
        R"("\ud83d")",
        R"("\ud83d)",
        R"("\ud83dx")",
        R"("\ud83d\n")",
        R"("\ud83d\")",
        R"("\ud83d\u")",
        R"("\ud83d\u12")",
        R"("\ud83d\ud83d")",
        R"("\ud83d\u0041")",
        R"("\ude00")",
        R"("\ude00\ud83d")",
        R"("\udbff\udfff")",
        R"("\ud800\udc00")",
        // the byte-order mark, whole and partial, and in the wrong place
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBF{}",
        "\xEF",
        "\xEF\xBB",
        "\xEF\xBBx",
        "\xEFx",
        "\xEF\xBB\xBE",
        " \xEF\xBB\xBF{}",
        "[\xEF\xBB\xBF]",
        "\"\xEF\xBB\xBF\"",
        // keys given twice
        "{\"a\":1,\"a\":1}",
        "{\"a\":1,\"a\"",
        "{\"a\":1,\"a\":",
        "{\"a\":1,\"b\":{\"a\":2,\"a\":3}}",
        "{\"\\u0061\":1,\"a\":2}",
        // deep nesting
        std::string(128, '[') + std::string(128, ']'),
        std::string(129, '[') + std::string(129, ']'),
        std::string(129, '[') + "x",
        std::string(127, '[') + "{\"a\":[" + std::string(127, ']') + "}]",
        std::string(200, '['),
    };
    // UTF-8 in and out of strings: well-formed sequences of each length at their limits, and
    // ill-formed ones broken at every byte.
    const std::string sequences[] = {
        "\x7F",
        "\xC2\x80",
        "\xDF\xBF",
        "\xE0\xA0\x80",
        "\xED\x9F\xBF",
        "\xEE\x80\x80",
        "\xEF\xBF\xBF",
        "\xF0\x90\x80\x80",
        "\xF4\x8F\xBF\xBF",
        "\xF3\xBF\xBF\xBF",
        "\x80",
        "\xBF",
        "\xC0\x80",
        "\xC1\xBF",
        "\xC2",
        "\xC2\x7F",
        "\xC2\xC0",
        "\xE0\x80\x80",
        "\xE0\x9F\xBF",
        "\xE0\xA0",
        "\xE0\xA0\x7F",
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xEF\xBF",
        "\xF0\x80\x80\x80",
        "\xF0\x8F\xBF\xBF",
        "\xF0\x90",
        "\xF0\x90\x80",
        "\xF0\x90\x80\x7F",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xF8\x88\x80\x80\x80",
        "\xFE",
        "\xFF",
        "\xC2\"",
        "\xE0\xA0\"",
        "\xF0\x90\x80\\n",
        "\xC2\\u0041",
    };
    // Each sequence is tried bare, in a closed string, in an open string, as an array element and
    // as an object key. The same bytes thus reach the top-level, string-value and key paths.
    for (const auto& bytes : sequences) {
        texts.push_back(bytes);
        texts.push_back("\"" + bytes + "\"");
        texts.push_back("\"" + bytes);
        texts.push_back("[\"" + bytes + "\"]");
        texts.push_back("{\"" + bytes + "\":1}");
    }
    // Control bytes: refused raw in a string, fine escaped; 0x7F is no control byte to JSON.
    for (int c = 0; c < 0x20; ++c) {
        // Each control byte is tried raw inside a string and as a bare byte inside an array. For c
        // == 0 the NUL ends the text early, as in the NUL family above.
        texts.push_back("\"" + std::string(1, static_cast<char>(c)) + "\"");
        texts.push_back("[" + std::string(1, static_cast<char>(c)) + "]");
    }
    texts.push_back("\"\x7F\"");
    // Every plain stretch before and after the tricky bytes.
    const std::string inner[] = {"\"",       "\\\"", "\\u00e9", "\xC3\xA9", "\xC3",
                                 "\xE2\x82", "\x01", "\x7F",    "\xFF",     ""};
    // before runs from 0 to 17, so each middle piece starts at every offset across two eight-byte
    // steps. after values of 0, 1 and 9 put the text's end right after the piece, one byte on, or
    // past the next step. That gives 18 × 10 × 3 × 2 = 1080 texts.
    for (std::size_t before = 0; before <= 17; ++before) {
        for (const auto& middle : inner) {
            for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
                const std::string body = std::string(before, 'a') + middle + std::string(after, 'b');
                // Each body is tried with its string closed and left open, so the end of the text
                // also meets the piece.
                texts.push_back("\"" + body + "\"");
                texts.push_back("\"" + body);
            }
        }
    }
    return texts;
}

// Both the sorted and the insertion-ordered json types are compared, so duplicate checks in either
// map kind must match nlohmann-json on every text.
TEST(StrictJson, ReadsEveryTrickyTextAsNlohmannJsonDoes) {
    for (const auto& text : tricky_texts()) {
        // PrintToString escapes the bytes, which keeps control and invalid bytes readable in
        // failure output. Cutting the text to 80 bytes keeps the long digit and bracket cases
        // short.
        SCOPED_TRACE(::testing::PrintToString(text.substr(0, 80)));
        expect_as_nlohmann<nlohmann::json>(text);
        expect_as_nlohmann<nlohmann::ordered_json>(text);
    }
}

TEST(StrictJson, ANulByteEndsTheTextAsInNlohmannJson) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after \0 in the string. The reader stops at the NUL, accepts
    // [1] and never sees [2].
    const auto value = parse_strict("[1]\0[2]"s);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(*value, nlohmann::json::array({1}));
    // Here the NUL sits where a value should start. The refusal names byte 2, the NUL's own
    // position, not an early end.
    EXPECT_EQ(parse_strict("[\0]"s).error(), "invalid JSON at byte 2");
}

// The kinds: 0 is unsigned, -0 a signed integer, and anything with a fraction, an exponent or
// outside 64 bits is a double. The dump shows the values: 1e2 becomes 100.0, 2^64 becomes
// 1.8446744073709552e+19, 1e-400 underflows to 0.0, and 4.9e-324 is written 5e-324.
TEST(StrictJson, NumbersKeepTheirKindAndValue) {
    const auto value =
        parse_strict(R"([0,-0,1.0,-0.0,1e2,18446744073709551616,-9223372036854775809,1e-400,4.9e-324])");
    ASSERT_TRUE(value) << value.error();
    EXPECT_TRUE((*value)[0].is_number_unsigned());
    EXPECT_TRUE((*value)[1].is_number_integer() && !(*value)[1].is_number_unsigned());
    for (std::size_t i = 2; i < value->size(); ++i) EXPECT_TRUE((*value)[i].is_number_float()) << i;
    EXPECT_EQ(value->dump(), "[0,0,1.0,-0.0,100.0,1.8446744073709552e+19,-9.223372036854776e+18,0.0,5e-324]");
}

// Each array, object, key and scalar counts as one. "[1,2,3]" needs four (the array and three
// numbers), so a budget of 3 refuses it. In "[1,x,3]" with budget 2, the array and 1 use up the
// budget exactly, and x fails as syntax before a third value is counted, so the byte error wins.
// The duplicate key in the last case is never reached.
TEST(StrictJson, AValueBudgetRefusesTheFirstValueOrKeyBeyondIt) {
    const struct {
        std::string text;
        std::size_t max_values;
        std::string error;  // empty: read
    } cases[] = {
        {"[1,2,3]", 4, ""},
        {"[1,2,3]", 3, "JSON with more than 3 values and keys"},
        {"{\"a\":1}", 3, ""},  // the object, its key and its value
        {"{\"a\":1}", 2, "JSON with more than 2 values and keys"},
        {"{\"a\":1}", 1, "JSON with more than 1 values and keys"},
        {"[[],{},\"\",null]", 5, ""},
        {"[[],{},\"\",null]", 4, "JSON with more than 4 values and keys"},
        {"7", 1, ""},
        {"7", 0, "JSON with more than 0 values and keys"},
        // The budget stops the reading where it runs out: what comes later is never looked at.
        {"[1,2,3,x", 2, "JSON with more than 2 values and keys"},
        {"[1,x,3]", 2, "invalid JSON at byte 4"},
        {"[1,2,3,{\"a\":1,\"a\":2}]", 4, "JSON with more than 4 values and keys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " within " + std::to_string(c.max_values));
        const auto value = parse_strict(c.text, c.max_values);
        const auto ordered = parse_strict_ordered(c.text, c.max_values);
        // For accepted texts only the sorted result is compared with a plain parse. The ordered
        // result need only succeed.
        if (c.error.empty()) {
            ASSERT_TRUE(value) << value.error();
            EXPECT_EQ(*value, nlohmann::json::parse(c.text));
            ASSERT_TRUE(ordered) << ordered.error();
        } else {
            ASSERT_FALSE(value);
            EXPECT_EQ(value.error(), c.error);
            ASSERT_FALSE(ordered);
            EXPECT_EQ(ordered.error(), c.error);
        }
        // The budget cases also go through the shared-builder comparison, so budget refusals must
        // match in wording too.
        expect_as_nlohmann<nlohmann::json>(c.text, c.max_values);
    }
}

}  // namespace
}  // namespace kelvaris::json
