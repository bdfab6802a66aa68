// The settings reader: read_settings_text on any text ("settings.json" as stored, or a record
// sent by the page), with normalize_settings and both writers.
//
// Holds: a record that reads, once normalised as every writer does, writes in both forms to
// text that reads back as the same record; normalising twice changes nothing; the methods
// left for this computer are never none.
#include "core/settings.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support.hpp"

namespace {

namespace core = kelvaris::core;
using kelvaris::fuzz::expect;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = core::read_settings_text(text);
    if (!read) {
        expect(!read.error().empty(), "a refused record says why");
        return 0;
    }
    const core::Settings normal = core::normalize_settings(*read);
    expect(std::isfinite(normal.face_threshold), "a normalised threshold is a number");
    expect(core::normalize_settings(normal) == normal, "normalising twice changes nothing");

    const auto from_file = core::read_settings_text(core::settings_file_text(normal));
    expect(from_file && *from_file == normal, "the file form reads back the same");
    const auto from_page = core::read_settings_text(core::serialize_settings(normal));
    expect(from_page && *from_page == normal, "the compact form reads back the same");

    for (const bool face : {false, true}) {
        for (const bool os : {false, true}) {
            const core::Settings usable = core::apply_method_availability(*read, face, os);
            expect(usable.methods.pin || (usable.methods.os && os) || (usable.methods.face && face),
                   "some method stays usable");
        }
    }
    return 0;
}
