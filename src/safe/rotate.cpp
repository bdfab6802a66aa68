// Placeholder: replaced by the real implementation.
#include <cstdlib>

#include "safe/open.hpp"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

std::vector<crypto::Key32> split_keys(std::span<const std::uint8_t> journal) {
    std::abort();
}
SafeResult<void> rekey_pass(core::SafeState& state, const crypto::Key32& key, core::Index& index,
                            std::uint64_t now) {
    std::abort();
}

}  // namespace kelvaris::safe
