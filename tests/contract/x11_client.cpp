/*
 * Opens a second Xlib connection to the display and grabs key combinations on the root window
 * through it, turning shell::Shortcut modifiers into X modifier masks. The connection opens in the
 * constructor, which throws on failure, and closes in the destructor.
 */
#include "contract/x11_client.hpp"

#include <X11/Xlib.h>

#include <cctype>
#include <stdexcept>

namespace kelvaris::contract {

struct OtherX11Client::Connection {
    Display* display = nullptr;
};

OtherX11Client::OtherX11Client() : connection_(std::make_unique<Connection>()) {
    connection_->display = ::XOpenDisplay(nullptr);
    if (!connection_->display) throw std::runtime_error("cannot open a second connection to the display");
}

OtherX11Client::~OtherX11Client() {
    ::XCloseDisplay(connection_->display);
}

void OtherX11Client::grab(const shell::Shortcut& shortcut) {
    Display* display = connection_->display;
    unsigned int modifiers = 0;
    if (shortcut.modifiers & shell::Shortcut::control) modifiers |= ControlMask;
    if (shortcut.modifiers & shell::Shortcut::alt) modifiers |= Mod1Mask;
    if (shortcut.modifiers & shell::Shortcut::shift) modifiers |= ShiftMask;
    if (shortcut.modifiers & shell::Shortcut::super) modifiers |= Mod4Mask;
    // The key is lowered and looked up as a one-character keysym name, so 'L' becomes "l".
    const char name[] = {static_cast<char>(std::tolower(static_cast<char>(shortcut.key))), '\0'};
    // XSync makes the grab reach the server before grab returns.
    const KeyCode code = ::XKeysymToKeycode(display, ::XStringToKeysym(name));
    ::XGrabKey(display, code, modifiers, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
    ::XSync(display, False);
}

}  // namespace kelvaris::contract
