// The opener on GIO: a web address goes to the default handler of its scheme, an absolute path
// (as its file:// URI) to the default handler of its type, each started with
// g_app_info_launch_default_for_uri. The program never waits for the handler. Any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "shell/opener.hpp"

namespace kelvaris::shell::gtk {

// What the opener hands GIO: an address that starts with a URI scheme, unchanged; an absolute
// path, as its file:// URI. Anything else is refused with a text naming it.
Expected<std::string, std::string> opener_uri(std::string_view target);

std::shared_ptr<Opener> make_gio_opener();

}  // namespace kelvaris::shell::gtk
