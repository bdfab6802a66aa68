// The setup record readers: load_meta on a "setup.json" and earlier_setup_key_at on a
// "setup-key-shown.json" holding the input, in the scratch folder; save_meta and
// mark_setup_key_shown.
//
// Holds: a setup record that reads, saved, reads back the same; a noted time that reads,
// noted again, reads back the same.
#include "core/meta.hpp"

#include <cstddef>
#include <cstdint>

#include "support.hpp"

namespace {

namespace core = kelvaris::core;
using kelvaris::fuzz::expect;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = kelvaris::fuzz::scratch_dir();
    kelvaris::fuzz::write_file(dir / core::kSetupFileName, {data, size});
    kelvaris::fuzz::write_file(dir / core::kSetupKeyShownFileName, {data, size});

    if (const auto meta = core::load_meta(dir)) {
        expect(core::save_meta(dir, *meta).has_value(), "a setup record is saved");
        const auto back = core::load_meta(dir);
        expect(back && *back == *meta, "a saved setup record reads back the same");
    }
    if (const auto shown = core::earlier_setup_key_at(dir)) {
        core::mark_setup_key_shown(dir, *shown);
        const auto back = core::earlier_setup_key_at(dir);
        expect(back && *back == *shown, "a noted time reads back the same");
    }
    return 0;
}
