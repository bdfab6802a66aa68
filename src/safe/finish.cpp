// Placeholder: replaced by the real implementation.
#include <cstdlib>

#include "safe/open.hpp"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

Expected<void, std::string> finish_setup(core::Core& core) {
    std::abort();
}

}  // namespace kelvaris::safe
