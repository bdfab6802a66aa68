// The setup record readers: read_meta_text on the input, and earlier_setup_key_at on a
// "setup-key-shown.json" holding it in the scratch folder; save_meta, load_meta and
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
    kelvaris::fuzz::write_file(dir / core::kSetupKeyShownFileName, {data, size});

    if (const auto meta = core::read_meta_text(kelvaris::fuzz::as_text({data, size}))) {
        expect(core::save_meta(dir, *meta).has_value(), "a setup record is saved");
        const auto back = core::load_meta(dir, 0);
        expect(back && *back == *meta, "a saved setup record reads back the same");
    }
    if (const auto shown = core::earlier_setup_key_at(dir)) {
        core::mark_setup_key_shown(dir, *shown);
        const auto back = core::earlier_setup_key_at(dir);
        expect(back && *back == *shown, "a noted time reads back the same");
    }
    return 0;
}
