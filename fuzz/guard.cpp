// The attempt guard's record: read_guard on any text ("guard.json", or the copy kept with the
// credentials), and reconcile_guards.
//
// Holds: a record that reads, written in either of the two forms the reader takes, reads back
// the same; reconciling never lowers a field of either copy.
#include "core/guard.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "support.hpp"

namespace {

namespace core = kelvaris::core;
using kelvaris::fuzz::expect;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto guard = core::read_guard(text);
    if (!guard) return 0;

    const std::string object =
        nlohmann::json{{"failures", guard->failures}, {"lockedUntilMs", guard->locked_until_ms}}.dump();
    const auto from_object = core::read_guard(object);
    expect(from_object && *from_object == *guard, "the object form reads back the same");
    const std::string array = nlohmann::json::array({guard->failures, guard->locked_until_ms}).dump();
    const auto from_array = core::read_guard(array);
    expect(from_array && *from_array == *guard, "the array form reads back the same");

    const core::Guard other{guard->failures / 2 + 1, guard->locked_until_ms / 3};
    for (const auto& [file_copy, credential_copy] : {std::pair{*guard, other}, std::pair{other, *guard}}) {
        const core::Guard both = core::reconcile_guards(file_copy, credential_copy);
        expect(both.failures >= file_copy.failures && both.failures >= credential_copy.failures &&
                   both.locked_until_ms >= file_copy.locked_until_ms &&
                   both.locked_until_ms >= credential_copy.locked_until_ms,
               "reconciling never lowers a field");
    }
    expect(core::reconcile_guards(*guard, std::nullopt) == *guard,
           "without a credential copy the file copy holds");
    return 0;
}
