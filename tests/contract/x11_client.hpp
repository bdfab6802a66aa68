// Another client of the X display, for the shortcut's contract: it holds key combinations the
// way another program would. Kept apart because the X headers' macros clash with GoogleTest's.
#pragma once

#include <memory>

#include "shell/hotkey.hpp"

namespace kelvaris::contract {

class OtherX11Client {
  public:
    OtherX11Client();   // throws when the display cannot be opened
    ~OtherX11Client();  // its grabs go with it
    OtherX11Client(const OtherX11Client&) = delete;
    OtherX11Client& operator=(const OtherX11Client&) = delete;

    // Grabs the combination on the root window, before anyone else.
    void grab(const shell::Shortcut& shortcut);

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace kelvaris::contract
