// The one strict JSON reader: for files and messages where a key given twice is an error.
//
// It takes what nlohmann-json's parser takes and refuses what it refuses (invalid syntax, invalid
// UTF-8, comments, trailing non-whitespace after the value), naming the same byte, and on top of
// that refuses a leading byte-order mark (which nlohmann-json skips), a key given twice in any
// object at any depth, nesting deeper than `kMaxDepth` and, where the caller sets a budget, more
// values than that. It never throws; a refusal carries a short English description such as
// "duplicate key \"name\"" or "invalid JSON at byte 12". strict_json_any.hpp offers the same
// reader for any nlohmann JSON type.
//
// As in nlohmann-json, a NUL byte where a token would start ends the text: what follows it is
// never read. Readers of outside text that must not ignore anything refuse a NUL byte first.
#pragma once

#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace kelvaris::json {

// Objects and arrays nested deeper than this are refused, so hostile input cannot make the
// reader or later recursive walks over the value exhaust the stack.
inline constexpr std::size_t kMaxDepth = 128;

// The budget of values for a text that needs none: every value (a number, a text, true, false,
// null, an array, an object) and every key counts as one. A text with more is refused as it is
// read, before more is built, so that what the reader builds stays within a bound the caller
// knows ("JSON with more than N values and keys").
inline constexpr std::size_t kNoValueLimit = std::numeric_limits<std::size_t>::max();

Expected<nlohmann::json, std::string> parse_strict(std::string_view text,
                                                   std::size_t max_values = kNoValueLimit);

// The same, keeping every object's keys in the order the text gives them.
Expected<nlohmann::ordered_json, std::string> parse_strict_ordered(std::string_view text,
                                                                   std::size_t max_values = kNoValueLimit);

}  // namespace kelvaris::json
