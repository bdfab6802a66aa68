// Sealed blobs: open_sealed under the key of the frozen test vectors, and seal.
//
// Input: u8 n, then n bytes of purpose, then the blob. The frozen sealed vectors with their
// purposes are seeds.
//
// Holds: a blob that opens, sealed again, opens to the same plaintext. The input's blob
// bytes, sealed as a plaintext, take 41 bytes more, open to themselves under the same key and
// purpose, and open under no other purpose and no other key.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "krvault/seal.hpp"
#include "support.hpp"

namespace {

namespace kv = krvault;
using kelvaris::fuzz::expect;

constexpr std::array<std::uint8_t, 32> key_of(std::uint8_t first) {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + 3 * i);
    return key;
}

constexpr auto kKey = key_of(0x50);  // the vectors' key
constexpr auto kOtherKey = key_of(0x51);

template <class A, class B>
bool same(const A& a, const B& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvaris::fuzz::Input input(data, size);
    const std::string_view purpose = input.text(input.u8());
    const auto blob = input.rest();

    if (const auto opened = kv::open_sealed(kKey, blob, purpose)) {
        const auto again = kv::seal(kKey, *opened, purpose);
        const auto reopened = kv::open_sealed(kKey, again, purpose);
        expect(reopened && same(*reopened, *opened), "a plaintext sealed again opens the same");
    } else {
        expect(!opened.error().message().empty(), "a refused blob says why");
    }

    const auto sealed = kv::seal(kKey, blob, purpose);
    expect(sealed.size() == blob.size() + kv::kSealedOverhead, "a seal takes 41 bytes more");
    const auto back = kv::open_sealed(kKey, sealed, purpose);
    expect(back && same(*back, blob), "a sealed plaintext opens to itself");
    expect(!kv::open_sealed(kKey, sealed, std::string(purpose) + "."), "a seal opens for no other purpose");
    expect(!kv::open_sealed(kOtherKey, sealed, purpose), "a seal opens under no other key");
    return 0;
}
