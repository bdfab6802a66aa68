#include "safe/generator.hpp"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

std::uint32_t random_below(std::uint32_t n, const RandomSource& random) {
    std::abort();
}
crypto::SecretString generate_password(std::uint64_t length, bool symbols, const RandomSource& random) {
    std::abort();
}
RandomSource system_random() {
    std::abort();
}

}  // namespace kelvaris::safe
