/*
 * Hands out the build's version and support address, and packs the name, version and identifier
 * into the shell's Context.
 */
#include "app/identity.hpp"

#include <string>

namespace kelvaris::app {

std::string_view version() {
    return KELVARIS_VERSION;
}

std::string_view support_address() {
    return KELVARIS_SUPPORT_ADDRESS;
}

shell::Context context() {
    return shell::Context{std::string(kProductName), std::string(version()), std::string(kAppIdentifier)};
}

}  // namespace kelvaris::app
