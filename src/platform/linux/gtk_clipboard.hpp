// The desktop's CLIPBOARD selection through GTK, on the main thread of GTK's loop.
//
// X11 serves a selection from the process that owns it, so the text stays in this process, in a
// wiped buffer, for as long as the program owns the selection; it is wiped when another program
// takes the selection or the program gives it up. It is offered as text (UTF8_STRING,
// "text/plain;charset=utf-8", TEXT and STRING) and with the target "x-kde-passwordManagerHint",
// whose data "secret" asks the clipboard managers that know it to keep the text out of their
// history. It is never handed to a clipboard manager for keeping after the program ends.
#pragma once

#include <memory>

#include "platform/clipboard.hpp"

namespace kelvaris::platform::gtk {

// GTK must be initialised on the calling thread, which is then the only one that may use it.
std::shared_ptr<Clipboard> make_clipboard();

}  // namespace kelvaris::platform::gtk
