// The Safe index's JSON reader on any text, with the writer as its oracle.
//
// Holds: an index that reads writes (every text it read is UTF-8), and what is written reads
// back as the same index and writes again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "safe/index.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kelvaris::fuzz::expect;
    const auto index = kelvaris::safe::parse_index_json(kelvaris::fuzz::as_text({data, size}));
    if (!index) {
        expect(!index.error().empty(), "a refusal says why");
        return 0;
    }
    // Throws (and so fails the run) for a text that is not UTF-8: what reads never is.
    const auto text = kelvaris::safe::write_index_json(*index);
    const std::string_view written = text.view();
    const auto back = kelvaris::safe::parse_index_json(written);
    expect(back.has_value(), "a written index reads");
    expect(*back == *index, "a written index reads back the same");
    expect(kelvaris::safe::write_index_json(*back).view() == written, "an index writes the same text twice");
    return 0;
}
