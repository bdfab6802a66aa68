// The strict JSON reader on any text.
//
// Holds: both forms accept the same texts and refuse the same texts with the same non-empty
// message; no accepted value is nested deeper than kMaxDepth; an accepted value, written out,
// reads back as the same value, and the ordered form writes back the same text.
#include "base/strict_json.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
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
