// The strict reader with JSON types whose strings wipe themselves: once the value is gone, no
// buffer the reader used still holds a secret text. This program replaces operator new and delete
// so that it can look into every block released through them; the wiping strings release theirs
// wiped, so a secret found in a released block is a plain copy left behind.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/strict_json_any.hpp"
#include "crypto/secret.hpp"

namespace {

// What the released blocks are searched for, while set.
std::string_view g_secret;
int g_found = 0;

void look_into(void* block) noexcept {
    if (g_secret.empty() || block == nullptr) return;
    const std::string_view bytes(static_cast<const char*>(block), ::malloc_usable_size(block));
    if (bytes.find(g_secret) != std::string_view::npos) ++g_found;
}

}  // namespace

// Kept out of line: inlined, the compiler takes the free below for a mismatch with the built-in new.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
    look_into(block);
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    look_into(block);
    std::free(block);
}

namespace kelvaris::json {
namespace {

using crypto::SecretString;
using OrderedSecretJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecretString>;
using SortedSecretJson = nlohmann::basic_json<std::map, std::vector, SecretString>;

constexpr std::string_view kSecret = "correct-horse-battery-staple-0123456789";

// Reads the text and drops the value while looking for the secret in every released block; the
// number of blocks that still held it.
template <class Json>
int copies_left(const std::string& text, bool accepted) {
    g_found = 0;
    g_secret = kSecret;
    {
        const auto value = parse_strict_as<Json>(text);
        EXPECT_EQ(value.has_value(), accepted) << (value ? std::string() : value.error());
    }
    g_secret = {};
    return g_found;
}

TEST(StrictJsonSecrets, NoPlainBufferKeepsASecretText) {
    const std::string secret(kSecret);
    const std::string texts[] = {
        R"({"name":")" + secret + R"(","size":1})",
        R"({"name":")" + secret + R"(\n)" + secret + R"(\u00e9","size":1})",  // escapes: appended in parts
        R"({"name":")" + secret + R"(","size":1} trailing)",                  // refused after the value
        R"([")" + secret + R"(",)",                                           // refused at the end
    };
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        const bool accepted = i < 2;
        EXPECT_EQ(copies_left<OrderedSecretJson>(texts[i], accepted), 0);
        EXPECT_EQ(copies_left<SortedSecretJson>(texts[i], accepted), 0);
    }
}

// The search itself works: a plain string type leaves the secret in what it releases.
TEST(StrictJsonSecrets, APlainStringTypeIsCaught) {
    EXPECT_GT(copies_left<nlohmann::json>(R"({"name":")" + std::string(kSecret) + R"("})", true), 0);
}

}  // namespace
}  // namespace kelvaris::json
