// The one writer of JSON text for the page: the text nlohmann-json's compact dump gives with
// invalid UTF-8 replaced (dump(-1, ' ', false, replace)), byte for byte, written in runs. An
// answer such as the intruder list holds megabytes of Base64; the dump escapes it a character at
// a time into a string that grows as it goes, where this writer sizes the text first and copies
// each plain run of a string at once.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kelvaris::json {

std::string write_compact(const nlohmann::json& value);

}  // namespace kelvaris::json
