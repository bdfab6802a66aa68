// The Safe's gate record reader: parse_gate on any text (the opened "gate.sealed").
//
// Holds: a refused text says why; a record that reads writes to compact JSON that reads back as
// the same record, and writing that again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "safe/gate.hpp"
#include "support.hpp"

namespace {

namespace safe = kelvaris::safe;
using kelvaris::fuzz::expect;

bool same(const safe::Gate& a, const safe::Gate& b) {
    return a.totp_secret == b.totp_secret && a.last_step == b.last_step && a.entry == b.entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto gate = safe::parse_gate(kelvaris::fuzz::as_text({data, size}));
    if (!gate) {
        expect(!gate.error().empty(), "a refused gate says why");
        return 0;
    }
    const auto written = safe::gate_json(*gate);
    const auto back = safe::parse_gate(written.view());
    expect(back.has_value(), "a written gate reads");
    expect(same(*back, *gate), "a written gate reads back the same");
    expect(safe::gate_json(*back) == written, "writing again gives the same bytes");
    const auto secret = safe::gate_secret(*gate);
    expect(secret.empty() || !gate->totp_secret.empty(), "only a secret text gives secret bytes");
    return 0;
}
