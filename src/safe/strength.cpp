// Placeholder: replaced by the real implementation.
#include "safe/strength.hpp"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

std::vector<std::string> check_password_strength(std::string_view password) {
    std::abort();
}

}  // namespace kelvaris::safe
