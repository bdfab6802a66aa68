// Inside the GTK backend: the tray icon (a status-notifier item through libayatana-appindicator)
// and the system-wide shortcut (an X11 grab through libkeybinder). No GTK type crosses this
// header, so the contract suites can build both on their own.
#pragma once

#include <functional>
#include <memory>

#include "shell/hotkey.hpp"
#include "shell/tray.hpp"

namespace kelvaris::shell::gtk {

// Runs the work on the GTK main thread and returns once it ran; runs it at once when called
// there. False when the main loop has ended and the work never ran.
using MainRunner = std::function<bool(const std::function<void()>& work)>;

// The icon's images are written to a private folder (mode 0700) in the user's runtime folder;
// hosts load them from there by name.
std::shared_ptr<Tray> make_tray(MainRunner run_on_main);
// Removes that folder, once the main loop has ended (on the main thread): the tray may outlive
// the loop, held by whatever still holds the program's services.
void end_tray(Tray& tray);

// Needs an X11 display; elsewhere every registration fails.
std::shared_ptr<Hotkey> make_hotkey(MainRunner run_on_main);

}  // namespace kelvaris::shell::gtk
