// The Safe header reader on any text.
//
// Holds: what reads is version 1 with KDF settings in range; the writer's text of it reads back
// the same header and is written again byte for byte; every refusal is an Unreadable error that
// names the header.
#include <cstddef>
#include <cstdint>
#include <string>

#include "safe/keys.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kelvaris::fuzz::expect;
    namespace safe = kelvaris::safe;
    const auto header = safe::parse_header(kelvaris::fuzz::as_text({data, size}));
    if (!header) {
        expect(header.error().kind() == safe::SafeError::Kind::Unreadable, "a refusal is Unreadable");
        const std::string& detail = header.error().detail();
        expect(detail.starts_with("safe.json") || detail == "the Safe's KDF settings are out of range",
               "a refusal names the header or its KDF settings");
        return 0;
    }
    expect(header->version == 1, "what reads is version 1");
    expect(safe::check_kdf_params(header->kdf).has_value(), "what reads has KDF settings in range");
    const std::string text = safe::header_json(*header);
    const auto back = safe::parse_header(text);
    expect(back.has_value(), "a written header reads");
    expect(*back == *header, "a written header reads back the same");
    expect(safe::header_json(*back) == text, "a header is written the same way again");
    return 0;
}
