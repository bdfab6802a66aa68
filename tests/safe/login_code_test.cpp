// The codes of a login's two-factor key against the published vectors, and the steps of the
// longest periods a link may ask for.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "safe/gate.hpp"
#include "safe/totp_setup.hpp"

namespace kelvaris::safe {
namespace {

using crypto::HashAlgorithm;

TotpParams params_of(std::string_view secret, std::uint64_t period, std::uint32_t digits,
                     HashAlgorithm algorithm) {
    const auto bytes = crypto::as_bytes(secret);
    return {crypto::SecretBytes(bytes.begin(), bytes.end()), period, digits, algorithm};
}

// The published seeds: 20 bytes for SHA-1 and their repetition to 32 and 64 bytes.
const std::string kSeed20 = "12345678901234567890";
const std::string kSeed32 = "12345678901234567890123456789012";
const std::string kSeed64 = "1234567890123456789012345678901234567890123456789012345678901234";

struct CodeCase {
    std::string seed;
    HashAlgorithm algorithm;
    std::uint64_t period;
    std::uint32_t digits;
    std::uint64_t seconds;
    std::string code;
};

std::vector<CodeCase> published_codes() {
    std::vector<CodeCase> cases{
        // Time-based vectors: 8 digits, 30-second steps.
        {kSeed20, HashAlgorithm::sha1, 30, 8, 59, "94287082"},
        {kSeed32, HashAlgorithm::sha256, 30, 8, 59, "46119246"},
        {kSeed64, HashAlgorithm::sha512, 30, 8, 59, "90693936"},
        {kSeed20, HashAlgorithm::sha1, 30, 8, 1111111109, "07081804"},
        {kSeed32, HashAlgorithm::sha256, 30, 8, 1111111109, "68084774"},
        {kSeed64, HashAlgorithm::sha512, 30, 8, 1111111109, "25091201"},
        {kSeed20, HashAlgorithm::sha1, 30, 8, 1111111111, "14050471"},
        {kSeed32, HashAlgorithm::sha256, 30, 8, 1111111111, "67062674"},
        {kSeed64, HashAlgorithm::sha512, 30, 8, 1111111111, "99943326"},
        {kSeed20, HashAlgorithm::sha1, 30, 8, 1234567890, "89005924"},
        {kSeed32, HashAlgorithm::sha256, 30, 8, 1234567890, "91819424"},
        {kSeed64, HashAlgorithm::sha512, 30, 8, 1234567890, "93441116"},
        {kSeed20, HashAlgorithm::sha1, 30, 8, 2000000000, "69279037"},
        {kSeed32, HashAlgorithm::sha256, 30, 8, 2000000000, "90698825"},
        {kSeed64, HashAlgorithm::sha512, 30, 8, 2000000000, "38618901"},
        {kSeed20, HashAlgorithm::sha1, 30, 8, 20000000000, "65353130"},
        {kSeed32, HashAlgorithm::sha256, 30, 8, 20000000000, "77737706"},
        {kSeed64, HashAlgorithm::sha512, 30, 8, 20000000000, "47863826"},
        // The same step through a 7-digit code keeps the leading zero's place.
        {kSeed20, HashAlgorithm::sha1, 30, 7, 1111111109, "7081804"},
        // The last second of a step still gives that step's code; the next one moves on.
        {kSeed20, HashAlgorithm::sha1, 30, 6, 29, "755224"},
        {kSeed20, HashAlgorithm::sha1, 30, 6, 30, "287082"},
    };
    // Counter-based vectors, 6 digits: the counter as the second with 1-second steps, and as the
    // step of 30-second ones.
    const std::vector<std::string> hotp{"755224", "287082", "359152", "969429", "338314",
                                        "254676", "287922", "162583", "399871", "520489"};
    for (std::uint64_t counter = 0; counter < hotp.size(); ++counter) {
        cases.push_back({kSeed20, HashAlgorithm::sha1, 1, 6, counter, hotp[counter]});
        cases.push_back({kSeed20, HashAlgorithm::sha1, 30, 6, counter * 30 + 29, hotp[counter]});
    }
    // The longest period: every second before its end is step 0, its last second step 1.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    cases.push_back({kSeed20, HashAlgorithm::sha1, kMax, 6, kMax - 1, hotp[0]});
    cases.push_back({kSeed20, HashAlgorithm::sha1, kMax, 6, kMax, hotp[1]});
    cases.push_back({kSeed20, HashAlgorithm::sha1, kMax / 2 + 1, 6, kMax, hotp[1]});
    return cases;
}

TEST(LoginTotpCode, GivesThePublishedCodes) {
    for (const auto& c : published_codes()) {
        SCOPED_TRACE(std::to_string(c.seed.size()) + "-byte seed, period " + std::to_string(c.period) +
                     ", second " + std::to_string(c.seconds));
        EXPECT_EQ(login_totp_code(params_of(c.seed, c.period, c.digits, c.algorithm), c.seconds), c.code);
    }
}

TEST(LoginTotpCode, MakesTheCodesOfAParsedLink) {
    // The published SHA-256 seed, given the way a site would.
    const auto params =
        parse_totp_setup("otpauth://totp/Site:me?secret=" + base32_encode(crypto::as_bytes(kSeed32)) +
                         "&algorithm=SHA256&digits=8");
    ASSERT_TRUE(params.has_value()) << params.error();
    EXPECT_EQ(login_totp_code(*params, 1111111109), "68084774");
}

}  // namespace
}  // namespace kelvaris::safe
