// The tray's refresher: the program's Program owns the thread, the loop lives here so that it
// runs on any shell and clock.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "platform/clock.hpp"
#include "shell/shell.hpp"

namespace kelvaris::app {

inline constexpr std::chrono::seconds kTrayRefreshInterval{20};

// Every 20 seconds on the clock, posts `refresh` to the main thread; the first comes 20 seconds
// after the start. Ends when a post fails (the event loop has gone) or a stop is requested.
void tray_refresh_loop(shell::Shell& shell, platform::Clock& clock, std::stop_token stop,
                       const std::function<void()>& refresh);

}  // namespace kelvaris::app
