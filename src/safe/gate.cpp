// "gate.sealed": the gate record sealed under the gate key, read without following a link.
#include "safe/gate.hpp"

#include "core/sealed_file.hpp"
#include "safe/contexts.hpp"

namespace kelvaris::safe {

SafeResult<Gate> read_gate(const std::filesystem::path& folder, std::span<const std::uint8_t, 32> gate_key) {
    auto opened = core::read_sealed_file(folder / kGateFile, gate_key, kGateContext, krvault::Follow::never);
    if (!opened) return fail(SafeError::unreadable("gate: " + opened.error()));
    if (!*opened) return fail(SafeError::unreadable("the Safe's authenticator data is missing"));
    // The opened text wipes itself when `opened` goes.
    const crypto::SecretBytes& plain = **opened;
    auto gate = parse_gate({reinterpret_cast<const char*>(plain.data()), plain.size()});
    if (!gate) return fail(SafeError::unreadable("gate: " + gate.error()));
    return std::move(*gate);
}

SafeResult<void> write_gate(const std::filesystem::path& folder, std::span<const std::uint8_t, 32> gate_key,
                            const Gate& gate) {
    const crypto::SecretString json = gate_json(gate);
    auto written =
        core::seal_and_write(folder / kGateFile, gate_key, crypto::as_bytes(json.view()), kGateContext);
    if (!written) return fail(SafeError::io(written.error().message()));
    return {};
}

}  // namespace kelvaris::safe
