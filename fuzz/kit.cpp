// The recovery kit reader on any text, and the kit's date on any second count.
//
// Holds: what reads has a backup of a well-formed wrapped key; a kit written with that backup and key
// reads back the same (unless the key itself names the backup's heading, or the kit grows
// beyond a kit's size); a date always ends in " UTC".
#include "setup/kit.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utc_date.hpp"
#include "krvault/key.hpp"
#include "support.hpp"

namespace {

namespace setup = kelvaris::setup;
using kelvaris::fuzz::expect;

void check_date(kelvaris::fuzz::Input input) {
    std::uint64_t seconds = input.u32();
    seconds |= std::uint64_t{input.u32()} << 32;
    const std::string date = kelvaris::format_utc_date(seconds);
    expect(date.ends_with(" UTC") && date.find(", ") != std::string::npos, "a date has its form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_date(kelvaris::fuzz::Input(data, size));
    const auto kit = setup::read_kit(kelvaris::fuzz::as_text({data, size}));
    if (!kit) return 0;
    expect(krvault::check_wrapped_key(kit->backup).has_value(), "a backup is a well-formed wrapped key");

    const std::string_view key = kit->key ? kit->key->view() : std::string_view();
    const auto text = setup::recovery_kit_text(key, kit->backup, 0);
    if (key.find("Vault backup") != std::string_view::npos || text.size() > setup::kMaxKitSize) return 0;
    const auto back = setup::read_kit(text.view());
    expect(back.has_value(), "a written kit reads");
    expect(back->backup == kit->backup, "a written kit's backup reads back the same");
    expect(back->key && back->key->view() == key, "a written kit's key reads back the same");
    return 0;
}
