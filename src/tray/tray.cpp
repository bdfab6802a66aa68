/*
 * Defines refresh_tray as a call that ignores Core and changes nothing.
 */
#include "tray/tray.hpp"

namespace kelvaris::tray {

void refresh_tray(core::Core&) {}

}  // namespace kelvaris::tray
