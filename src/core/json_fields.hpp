// Strict readers for single JSON values, shared by the records of this module.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace kelvaris::core::detail {

// An unsigned whole number written without sign, fraction or exponent, and at most `max`.
inline std::optional<std::uint64_t> whole_number(const nlohmann::json& value, std::uint64_t max) {
    if (!value.is_number_unsigned()) return std::nullopt;
    auto number = value.get<std::uint64_t>();
    if (number > max) return std::nullopt;
    return number;
}

}  // namespace kelvaris::core::detail
