// The one strict JSON reader: for files and messages where a key given twice is an error.
//
// On top of what nlohmann-json already refuses (invalid syntax, invalid UTF-8, comments,
// trailing non-whitespace after the value), it refuses a leading byte-order mark (which
// nlohmann-json skips), a key given twice in any object at any depth and nesting deeper than
// `kMaxDepth`. It never throws; a refusal carries a short English description such as
// "duplicate key \"name\"" or "invalid JSON at byte 12". strict_json_any.hpp offers the same
// reader for any nlohmann JSON type.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace kelvaris::json {

// Objects and arrays nested deeper than this are refused, so hostile input cannot make the
// reader or later recursive walks over the value exhaust the stack.
inline constexpr std::size_t kMaxDepth = 128;

Expected<nlohmann::json, std::string> parse_strict(std::string_view text);

// The same, keeping every object's keys in the order the text gives them.
Expected<nlohmann::ordered_json, std::string> parse_strict_ordered(std::string_view text);

}  // namespace kelvaris::json
