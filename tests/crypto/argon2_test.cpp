/*
 * Checks argon2id against a fixed known-answer tag that uses a secret and associated data. It then
 * checks that the single-lane fast path of argon2id gives the same tag as argon2id_reference, that
 * several lanes give equal results too, and that impossible cost triples are refused. Argon2Cost
 * is written as {memory_kib, passes, lanes}.
 */
#include "crypto/argon2.hpp"

#include <gtest/gtest.h>

#include "support/bytes.hpp"

namespace kelvaris::crypto {
namespace {

using kelvaris::testing::hex;
using kelvaris::testing::random_buffer;

TEST(Argon2Test, MatchesTheArgon2idVectorOfRfc9106) {
    const std::vector<std::uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
    std::vector<std::uint8_t> tag(32);
    // 32 KiB, 3 passes and 4 lanes, with the optional secret and associated data both set.
    ASSERT_TRUE(argon2id_reference(tag, password, salt, {32, 3, 4}, secret, ad));
    EXPECT_EQ(hex(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2Test, FastPathEqualsReferenceForOneLane) {
    // Memory runs from the smallest allowed 8 KiB up to 4096 KiB, with one to three passes.
    const Argon2Cost costs[] = {{8, 1, 1}, {64, 2, 1}, {1024, 3, 1}, {4096, 1, 1}};
    for (const Argon2Cost& cost : costs) {
        const auto password = random_buffer(cost.memory_kib % 40);  // the empty password too
        const auto salt = random_buffer(16);
        std::vector<std::uint8_t> fast(32), reference(32);
        ASSERT_TRUE(argon2id(fast, password, salt, cost));
        ASSERT_TRUE(argon2id_reference(reference, password, salt, cost));
        EXPECT_EQ(fast, reference) << "m=" << cost.memory_kib << " t=" << cost.passes;
    }
}

TEST(Argon2Test, SeveralLanesUseTheReference) {
    const auto password = random_buffer(12);
    const auto salt = random_buffer(16);
    std::vector<std::uint8_t> a(32), b(32);
    ASSERT_TRUE(argon2id(a, password, salt, {64, 1, 4}));
    ASSERT_TRUE(argon2id_reference(b, password, salt, {64, 1, 4}));
    EXPECT_EQ(a, b);
}

TEST(Argon2Test, RefusesImpossibleCosts) {
    const auto salt = random_buffer(16);
    std::vector<std::uint8_t> out(32);
    // Each case breaks one rule Argon2 keeps: zero passes, memory under 8 KiB for one lane, 15 KiB
    // where two lanes need 16, and zero lanes.
    const Argon2Cost bad[] = {{8, 0, 1}, {4, 1, 1}, {15, 1, 2}, {64, 1, 0}};
    for (const Argon2Cost& cost : bad)
        EXPECT_FALSE(argon2id(out, {}, salt, cost))
            << cost.memory_kib << "/" << cost.passes << "/" << cost.lanes;
}

}  // namespace
}  // namespace kelvaris::crypto
