#include "app/identity.hpp"

#include <string>

namespace kelvaris::app {

std::string_view version() {
    return KELVARIS_VERSION;
}

shell::Context context() {
    return shell::Context{std::string(kProductName), std::string(version()), std::string(kAppIdentifier)};
}

}  // namespace kelvaris::app
