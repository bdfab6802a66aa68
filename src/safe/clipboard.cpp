#include "safe/clipboard.hpp"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

Expected<void, std::string> copy_to_clipboard(core::Core& core, crypto::SecretString text) {
    std::abort();
}
void clear_clipboard_at_exit(core::Core& core) {
    std::abort();
}

}  // namespace kelvaris::safe
