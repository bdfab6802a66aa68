// Placeholder: replaced by the real implementation.
#include "safe/open.hpp"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

Expected<void, std::string> finish_setup(core::Core& core) { std::abort(); }

}  // namespace kelvaris::safe
