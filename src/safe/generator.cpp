/*
 * Builds random passwords. random_below draws an unbiased index from a RandomSource by rejection.
 * generate_password uses it to pick one character from each class in use, fill the rest from the
 * joined pool, and then shuffle, so the guaranteed characters can land anywhere.
 */
#include "safe/generator.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "crypto/random.hpp"

namespace kelvaris::safe {
namespace {

// No "l", "I", "O", "0" or "1": a password is sometimes read off a screen and typed.
constexpr std::array<std::string_view, 4> kClasses{
    "abcdefghijkmnopqrstuvwxyz",
    "ABCDEFGHJKLMNPQRSTUVWXYZ",
    "23456789",
    "!#$%&*+-=?@^_~",
};
constexpr std::size_t kMinLength = 8;
constexpr std::size_t kMaxLength = 128;

}  // namespace

std::uint32_t random_below(std::uint32_t n, const RandomSource& random) {
    constexpr std::uint32_t kMax = 0xFFFFFFFFu;
    // limit is the largest multiple of n not above 2^32-1, and draws at or past it are rejected so
    // that every remainder is equally likely; for n = 10, kMax % 10 = 5 and limit = 4294967290.
    const std::uint32_t limit = kMax - kMax % n;
    while (true) {
        std::array<std::uint8_t, 4> bytes{};
        random(bytes);
        const std::uint32_t x = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
        crypto::secure_zero(bytes.data(), bytes.size());
        if (x < limit) return x % n;
    }
}

crypto::SecretString generate_password(std::uint64_t length, bool symbols, const RandomSource& random) {
    // Clamped, so a length of 3 gives 8 and 1000 gives 128; the reserve of kMaxLength below
    // therefore always suffices.
    const std::size_t wanted =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(length, kMinLength, kMaxLength));
    const std::size_t classes = symbols ? 4 : 3;

    // The pool and the working buffer never reallocate, so no copy is left unwiped.
    std::string pool;
    for (std::size_t c = 0; c < classes; ++c) pool.append(kClasses[c]);
    crypto::SecretString password;
    password.reserve(kMaxLength);

    for (std::size_t c = 0; c < classes; ++c)
        password += kClasses[c][random_below(static_cast<std::uint32_t>(kClasses[c].size()), random)];
    while (password.size() < wanted)
        password += pool[random_below(static_cast<std::uint32_t>(pool.size()), random)];
    // Fisher–Yates shuffle from the end; wanted is at least 8, so k starts at 7 or more and stops
    // after k = 1.
    for (std::size_t k = wanted - 1; k >= 1; --k)
        std::swap(password[k], password[random_below(static_cast<std::uint32_t>(k + 1), random)]);
    return crypto::SecretString(password.view());
}

RandomSource system_random() {
    return [](std::span<std::uint8_t> out) { crypto::random_bytes(out); };
}

}  // namespace kelvaris::safe
