// Who the program is: the facts of its shell configuration.
#pragma once

#include <string_view>

#include "shell/builder.hpp"

namespace kelvaris::app {

inline constexpr std::string_view kProductName = "Kelvaris";
// The reverse-domain identifier: names the per-user folders and the keyring service.
inline constexpr std::string_view kAppIdentifier = "org.kelvaris.Kelvaris";

// The version configured for the build, dotted ("0.1.0").
std::string_view version();

// The maker's support page, "https://<host>/support"; the host is the build setting
// KELVARIS_SUPPORT_HOST.
std::string_view support_address();

// The configuration facts the shell is built with.
shell::Context context();

}  // namespace kelvaris::app
