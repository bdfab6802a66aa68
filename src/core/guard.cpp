#include "core/guard.hpp"

#include <algorithm>
#include <limits>

#include "base/strict_json.hpp"
#include "core/json_fields.hpp"

namespace kelvaris::core {

std::optional<Guard> read_guard(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return std::nullopt;
    const nlohmann::json* failures = nullptr;
    const nlohmann::json* locked_until = nullptr;
    if (parsed->is_object()) {
        const auto f = parsed->find("failures");
        const auto l = parsed->find("lockedUntilMs");
        if (f == parsed->end() || l == parsed->end()) return std::nullopt;
        failures = &*f;
        locked_until = &*l;
    } else if (parsed->is_array() && parsed->size() == 2) {
        failures = &(*parsed)[0];
        locked_until = &(*parsed)[1];
    } else {
        return std::nullopt;
    }
    const auto f = detail::whole_number(*failures, std::numeric_limits<std::uint32_t>::max());
    const auto l = detail::whole_number(*locked_until, std::numeric_limits<std::uint64_t>::max());
    if (!f || !l) return std::nullopt;
    return Guard{static_cast<std::uint32_t>(*f), *l};
}

Guard reconcile_guards(const Guard& file_copy, const std::optional<Guard>& credential_copy) {
    if (!credential_copy) return file_copy;
    return {std::max(file_copy.failures, credential_copy->failures),
            std::max(file_copy.locked_until_ms, credential_copy->locked_until_ms)};
}

}  // namespace kelvaris::core
