// The strict JSON reader on any text.
//
// Holds: the reader decides as nlohmann-json's own strict parse does through the same builder:
// the same value, or the same refusal naming the same byte, in both forms and under a budget of
// values taken from the text's length; both forms accept the same texts and refuse the same
// texts with the same non-empty message; no accepted value is nested deeper than kMaxDepth; an
// accepted value, written out, reads back as the same value, and the ordered form writes back
// the same text. The page's writer writes any value, and any bytes as a text, as nlohmann-json's
// dump with invalid UTF-8 replaced.
#include "base/strict_json.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json_text.hpp"
#include "base/strict_json_any.hpp"
#include "support.hpp"

namespace {

using kelvaris::fuzz::expect;

std::size_t depth(const nlohmann::json& value) {
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const auto& item : value) deepest = std::max(deepest, depth(item));
        return deepest + 1;
    }
    return 0;
}

// nlohmann-json's lexer and parser, strict and without comments, feeding the reader's builder.
template <class Json>
kelvaris::Expected<Json, std::string> nlohmann_strict(std::string_view text, std::size_t max_values) {
    if (text.starts_with("\xEF\xBB\xBF")) return kelvaris::unexpected(std::string("invalid JSON at byte 1"));
    kelvaris::json::detail::StrictBuilder<Json> builder(text.size(), max_values);
    if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false)) {
        return kelvaris::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
    return std::move(builder.result());
}

template <class Json>
void expect_as_nlohmann(std::string_view text, std::size_t max_values) {
    const auto read = kelvaris::json::parse_strict_as<Json>(text, max_values);
    const auto reference = nlohmann_strict<Json>(text, max_values);
    expect(read.has_value() == reference.has_value(), "the reader decides as nlohmann-json does");
    if (read) {
        expect(read->dump() == reference->dump(), "the reader reads the value nlohmann-json reads");
    } else {
        expect(read.error() == reference.error(), "the reader refuses as nlohmann-json does");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    expect_as_nlohmann<nlohmann::json>(text, kelvaris::json::kNoValueLimit);
    expect_as_nlohmann<nlohmann::ordered_json>(text, kelvaris::json::kNoValueLimit);
    expect_as_nlohmann<nlohmann::json>(text, size % 16);
    const auto raw_text = nlohmann::json(std::string(text));
    expect(kelvaris::json::write_compact(raw_text) ==
               raw_text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
           "the page's writer writes any bytes as the dump does");

    const auto plain = kelvaris::json::parse_strict(text);
    const auto ordered = kelvaris::json::parse_strict_ordered(text);
    expect(plain.has_value() == ordered.has_value(), "both forms decide alike");
    if (!plain) {
        expect(plain.error() == ordered.error(), "both forms refuse with the same message");
        expect(!plain.error().empty(), "a refusal says why");
        return 0;
    }
    expect(depth(*plain) <= kelvaris::json::kMaxDepth, "no accepted value is nested too deep");

    const std::string written = plain->dump();
    expect(kelvaris::json::write_compact(*plain) == written,
           "the page's writer writes the value as the dump does");
    const auto again = kelvaris::json::parse_strict(written);
    expect(again.has_value() && *again == *plain, "a written value reads back the same");

    const std::string ordered_written = ordered->dump();
    const auto ordered_again = kelvaris::json::parse_strict_ordered(ordered_written);
    expect(ordered_again.has_value() && ordered_again->dump() == ordered_written,
           "the ordered form writes back the same text");
    const auto as_plain = kelvaris::json::parse_strict(ordered_written);
    expect(as_plain.has_value() && *as_plain == *plain, "both forms hold the same value");
    return 0;
}
