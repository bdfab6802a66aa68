// Placeholder: replaced by the real implementation.
#include "safe/open.hpp"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

SafeResult<void> commit_pending_index(core::SafeState& state, const crypto::Key32& key) {
    std::abort();
}
SafeResult<core::Index> open_store(core::SafeState& state, const crypto::Key32& key, std::uint64_t now) {
    std::abort();
}

}  // namespace kelvaris::safe
