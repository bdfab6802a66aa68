#include "base/strict_json.hpp"

#include "base/strict_json_any.hpp"

namespace kelvaris::json {

Expected<nlohmann::json, std::string> parse_strict(std::string_view text) {
    return parse_strict_as<nlohmann::json>(text);
}

Expected<nlohmann::ordered_json, std::string> parse_strict_ordered(std::string_view text) {
    return parse_strict_as<nlohmann::ordered_json>(text);
}

}  // namespace kelvaris::json
