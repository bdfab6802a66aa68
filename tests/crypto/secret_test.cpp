/*
 * Checks that SecretString and Key32 wipe their own bytes when destroyed, and that
 * constant_time_equal compares both content and length. The destruction tests build each object
 * with placement new in a local byte array, so the same memory can be inspected after the
 * destructor runs.
 */
#include "crypto/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "support/bytes.hpp"

namespace kelvaris::crypto {
namespace {

using kelvaris::testing::bytes_of;

bool contains(std::span<const unsigned char> memory, std::string_view needle) {
    return std::search(memory.begin(), memory.end(), needle.begin(), needle.end()) != memory.end();
}

TEST(SecretTest, SecretStringClearsItsInlineBufferWhenDestroyed) {
    // Short strings live inside the object itself, where no allocator sees them.
    alignas(SecretString) unsigned char storage[sizeof(SecretString)];
    auto* s = new (storage) SecretString("491823");
    // Without this, the later check could pass merely because the text was never stored inline.
    ASSERT_TRUE(contains(storage, "491823"));
    s->~SecretString();
    EXPECT_FALSE(contains(storage, "491823"));
}

TEST(SecretTest, SecretArrayClearsItselfWhenDestroyed) {
    alignas(Key32) unsigned char storage[sizeof(Key32)];
    auto* k = new (storage) Key32();
    std::fill(k->data(), k->data() + 32, std::uint8_t{0xA5});
    k->~Key32();
    // Every byte of the object's storage must be zero, not only the 32 key bytes.
    EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage), [](unsigned char b) { return b == 0; }));
}

TEST(SecretTest, ConstantTimeEqual) {
    EXPECT_TRUE(constant_time_equal(bytes_of(""), bytes_of("")));
    EXPECT_TRUE(constant_time_equal(bytes_of("key"), bytes_of("key")));
    EXPECT_FALSE(constant_time_equal(bytes_of("key"), bytes_of("kez")));
    // A difference in length alone makes the result false.
    EXPECT_FALSE(constant_time_equal(bytes_of("key"), bytes_of("keys")));
    EXPECT_FALSE(constant_time_equal(bytes_of(""), bytes_of("k")));
}

}  // namespace
}  // namespace kelvaris::crypto
