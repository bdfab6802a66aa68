// Wrapped keys (KRW1) and typed recovery keys: check_wrapped_key, unwrap_key, wrap_key_with_cost,
// canonical_recovery_key and format_recovery_key.
//
// Input: u8 n, then n bytes of secret, then the wrapped key (any length). The frozen KRW1
// vectors with their secrets are seeds.
//
// The format carries its own Argon2id costs, up to 1 GiB, 16 passes and 8 lanes. So that no
// input makes a run slow, a wrapped key that passes check_wrapped_key is unwrapped only when
// its costs are at most kFuzzCost (32 KiB, 3 passes, 1 lane: the PIN and password vectors'
// costs; more lanes start threads); dearer keys are checked and not unwrapped.
//
// Holds: unwrapping succeeds only for a key that passes the check, with the costs its bytes
// carry; an unwrapped master key wrapped again under the same secret and costs unwraps to the
// same key. Bytes that are not a wrapped key, taken as a master key and wrapped at the
// smallest cost under the input's secret, unwrap under that secret, and under the canonical
// form when the secret is a recovery key. A typed
// recovery key that reads is 24 symbols of the alphabet, and its display form reads as itself.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "krvault/key.hpp"
#include "support.hpp"

namespace {

namespace kv = krvault;
using kelvaris::crypto::Argon2Cost;
using kelvaris::crypto::Key32;
using kelvaris::fuzz::expect;

constexpr Argon2Cost kFuzzCost{32, 3, 1};
constexpr Argon2Cost kSmallestCost{8, 1, 1};
// Where a wrapped key keeps its costs, each a u32 little-endian.
constexpr std::size_t kMemoryAt = 6;
constexpr std::size_t kPassesAt = 10;
constexpr std::size_t kLanesAt = 14;

bool affordable(const Argon2Cost& cost) {
    return cost.memory_kib <= kFuzzCost.memory_kib && cost.passes <= kFuzzCost.passes &&
           cost.lanes <= kFuzzCost.lanes;
}

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

bool same_key(const Key32& a, const Key32& b) {
    return std::equal(a.data(), a.data() + a.size(), b.data());
}

// Returns false when the bytes are not a wrapped key.
bool unwrap_given(std::span<const std::uint8_t> wrapped, std::string_view secret) {
    const auto checked = kv::check_wrapped_key(wrapped);
    if (!checked) {
        expect(!kv::unwrap_key(wrapped, secret), "a key that fails the check does not unwrap");
        return false;
    }
    expect(wrapped.size() == kv::kWrappedKeySize, "a key that passes the check has the format's size");
    expect(checked->memory_kib == u32_at(wrapped, kMemoryAt) &&
               checked->passes == u32_at(wrapped, kPassesAt) && checked->lanes == u32_at(wrapped, kLanesAt),
           "the check gives the costs the bytes carry");
    if (!affordable(*checked)) return true;

    const auto master = kv::unwrap_key(wrapped, secret);
    if (!master) {
        const auto kind = master.error().kind();
        expect(kind == kv::ErrorKind::wrong_secret || kind == kv::ErrorKind::empty_secret,
               "a checked key fails only on its secret");
        return true;
    }
    const auto again = kv::wrap_key_with_cost(master->span(), secret, *checked);
    expect(again.has_value(), "an unwrapped key wraps again");
    const auto back = kv::unwrap_key(*again, secret);
    expect(back.has_value() && same_key(*back, *master), "a key wrapped again unwraps the same");
    return true;
}

void wrap_own(std::span<const std::uint8_t> master_bytes, std::string_view secret) {
    std::array<std::uint8_t, 32> bytes{};
    std::copy_n(master_bytes.begin(), std::min(master_bytes.size(), bytes.size()), bytes.begin());
    const Key32 master(bytes);
    const auto wrapped = kv::wrap_key_with_cost(master.span(), secret, kSmallestCost);
    if (secret.empty()) {
        expect(!wrapped && wrapped.error().kind() == kv::ErrorKind::empty_secret,
               "an empty secret wraps nothing");
        return;
    }
    expect(wrapped.has_value(), "any key wraps under a secret");
    const auto back = kv::unwrap_key(*wrapped, secret);
    expect(back.has_value() && same_key(*back, master), "a wrapped key unwraps under its secret");
    if (const auto canonical = kv::canonical_recovery_key(secret)) {
        const auto by_canonical = kv::unwrap_key(*wrapped, canonical->view());
        expect(by_canonical.has_value() && same_key(*by_canonical, master),
               "a recovery key unwraps in its canonical form");
    }
}

void read_recovery_key(std::string_view typed) {
    const auto canonical = kv::canonical_recovery_key(typed);
    const auto parsed = kv::parse_recovery_key(typed);
    expect(canonical.has_value() == parsed.has_value(), "both readers of a recovery key decide alike");
    if (!canonical) return;
    expect(canonical->size() == kv::kRecoveryKeyLength, "a recovery key has 24 symbols");
    for (const char c : canonical->view())
        expect(kv::kRecoveryAlphabet.find(c) != std::string_view::npos, "a recovery key is of the alphabet");
    expect(parsed->view() == canonical->view(), "both readers of a recovery key read alike");
    const auto shown = kv::format_recovery_key(canonical->view());
    const auto reread = kv::canonical_recovery_key(shown.view());
    expect(reread && reread->view() == canonical->view(), "the display form reads as the key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvaris::fuzz::Input input(data, size);
    const std::string_view secret = input.text(input.u8());
    const auto wrapped = input.rest();
    // Each Argon2id run maps and unmaps its memory, the dearest step here: bytes that are not a
    // wrapped key serve as a master key to wrap instead.
    if (!unwrap_given(wrapped, secret)) wrap_own(wrapped, secret);
    read_recovery_key(secret);
    return 0;
}
