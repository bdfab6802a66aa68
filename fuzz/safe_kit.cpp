// The Safe's recovery kit reader: read_kit on any text (a file the user picked).
//
// Holds: a refusal is one of the two kit texts; a kit that reads is written to a kit text that
// reads back as the same kit (unless its id itself holds a marker line, which the writer puts
// on the "Safe ID:" line before the block), and its JSON is the same when written again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "safe/kit_text.hpp"
#include "support.hpp"

namespace {

namespace safe = kelvaris::safe;
using kelvaris::fuzz::expect;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto kit = safe::read_kit(kelvaris::fuzz::as_text({data, size}));
    if (!kit) {
        const std::string text = kit.error().text();
        expect(text == safe::kNotAKitText || text == safe::kNewerKitText, "a refusal is a kit text");
        return 0;
    }
    expect(kit->v == 1, "only version 1 reads");
    const auto json = safe::kit_json(*kit);
    if (kit->id.find("-----BEGIN KELVARIS SAFE KIT-----") != std::string::npos) return 0;
    const auto text = safe::safe_kit_text(*kit, "Safe AB2C");
    const auto back = safe::read_kit(text.view());
    expect(back.has_value(), "a written kit reads");
    expect(*back == *kit, "a written kit reads back the same");
    expect(safe::kit_json(*back) == json, "writing again gives the same JSON");
    return 0;
}
