/*
 * Checks that random_hex(n) returns 2n lowercase hex digits, none for zero, and that two 16-byte
 * draws differ.
 */
#include "crypto/random.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvaris::crypto {
namespace {

TEST(RandomHex, GivesTwoLowerCaseHexDigitsPerByte) {
    EXPECT_EQ(random_hex(0), "");
    const std::string id = random_hex(16);
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(random_hex(16), id);
}

}  // namespace
}  // namespace kelvaris::crypto
