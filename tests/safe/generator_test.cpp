// The password generator: its draws from a scripted source, the rejection that keeps them
// unbiased, and the lengths and classes of passwords from the system generator.
#include "safe/generator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kelvaris::safe {
namespace {

constexpr std::string_view kLower = "abcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kDigits = "23456789";
constexpr std::string_view kSymbols = "!#$%&*+-=?@^_~";
constexpr std::uint32_t kRejectedByAll = 0xFFFFFFFFu;  // never below any limit

// Hands out the scripted numbers as 4 little-endian bytes each and fails the test when a draw
// is not 4 bytes or the script runs out.
class ScriptedRandom {
  public:
    explicit ScriptedRandom(std::vector<std::uint32_t> numbers) : numbers_(numbers.begin(), numbers.end()) {}

    RandomSource source() {
        return [this](std::span<std::uint8_t> out) {
            ASSERT_EQ(out.size(), 4U);
            ASSERT_FALSE(numbers_.empty()) << "a draw past the script";
            const std::uint32_t x = numbers_.front();
            numbers_.pop_front();
            for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(x >> (8 * i));
        };
    }
    std::size_t left() const { return numbers_.size(); }

  private:
    std::deque<std::uint32_t> numbers_;
};

TEST(RandomBelow, RejectsDrawsAtOrAboveTheLargestMultiple) {
    struct Case {
        std::uint32_t n;
        std::vector<std::uint32_t> draws;
        std::uint32_t result;
    };
    const std::vector<Case> cases{
        {1, {0}, 0},
        {1, {kRejectedByAll, 12345}, 0},
        {8, {13}, 5},
        {8, {kRejectedByAll, kRejectedByAll, 7}, 7},
        // 2^32 - 1 = 4294967295 leaves 5 over a multiple of 10: 4294967290 and up are refused.
        {10, {4294967290u, 4294967294u, 4294967289u}, 9},
        {3, {4294967294u}, 2},  // 2^32 - 1 is a multiple of 3: only it is refused
        {0x80000000u, {0x80000000u, 0x7FFFFFFFu}, 0x7FFFFFFFu},
        // Just above 2^31 the largest multiple is n itself: nearly half of all draws are refused.
        {0x80000001u, {0x80000001u, 0xFFFFFFFEu, 0x80000000u}, 0x80000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        ScriptedRandom random(c.draws);
        EXPECT_EQ(random_below(c.n, random.source()), c.result);
        EXPECT_EQ(random.left(), 0U);
    }
}

TEST(GeneratePassword, DrawsEachClassThenThePoolThenShuffles) {
    struct Case {
        std::string name;
        std::uint64_t length;
        bool symbols;
        std::vector<std::uint32_t> draws;
        std::string password;
    };
    const std::vector<Case> cases{
        // One of each class, four from the pool, and a shuffle that leaves every place (k % (k+1)).
        {"no shuffle", 8, false, {0, 0, 0, 10, 20, 30, 40, 50, 7, 6, 5, 4, 3, 2, 1}, "aA2kvFR3"},
        // The last character of each class; the pool of 71 from its end and start; a shuffle
        // that moves characters.
        {"symbols", 8, true, {24, 23, 7, 13, 70, 56, 57, 0, 0, 1, 2, 3, 4, 5, 6}, "!~9a~9Zz"},
        {"rejected draws change nothing",
         0,
         true,
         {24, kRejectedByAll, 23, 7, 13, 70, 56, 57, kRejectedByAll, 0, 0, 1, 2, 3, 4, 5, kRejectedByAll, 6},
         "!~9a~9Zz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRandom random(c.draws);
        EXPECT_EQ(generate_password(c.length, c.symbols, random.source()).view(), c.password);
        EXPECT_EQ(random.left(), 0U);
    }
}

std::size_t count_of(std::string_view password, std::string_view characters) {
    std::size_t n = 0;
    for (const char c : password) n += characters.find(c) != std::string_view::npos;
    return n;
}

TEST(GeneratePassword, ClampsTheLengthAndHoldsEveryClassInUse) {
    const std::vector<std::pair<std::uint64_t, std::size_t>> lengths{
        {0, 8}, {1, 8}, {7, 8}, {8, 8}, {9, 9}, {127, 127}, {128, 128}, {129, 128}, {100000, 128},
    };
    const RandomSource random = system_random();
    for (const auto& [asked, given] : lengths) {
        for (const bool symbols : {false, true}) {
            SCOPED_TRACE(std::to_string(asked) + (symbols ? " with symbols" : " without symbols"));
            // Each check holds for every password, so a few draws only add chances to break it.
            for (int round = 0; round < 20; ++round) {
                const auto password = generate_password(asked, symbols, random);
                ASSERT_EQ(password.size(), given);
                EXPECT_GE(count_of(password.view(), kLower), 1U);
                EXPECT_GE(count_of(password.view(), kUpper), 1U);
                EXPECT_GE(count_of(password.view(), kDigits), 1U);
                EXPECT_EQ(count_of(password.view(), kSymbols) >= 1, symbols);
                EXPECT_EQ(count_of(password.view(), kLower) + count_of(password.view(), kUpper) +
                              count_of(password.view(), kDigits) + count_of(password.view(), kSymbols),
                          given)
                    << "a character outside the classes";
                EXPECT_EQ(count_of(password.view(), "lIO01"), 0U);
            }
        }
    }
}

}  // namespace
}  // namespace kelvaris::safe
