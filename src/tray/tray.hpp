// The tray icon's state: what the status line, the tooltip, the menu's enabled items and the
// icon say about protection, kept current by refresh_tray.
#pragma once

#include "core/core.hpp"

namespace kelvaris::tray {

// Brings the tray's texts, enabled items, tooltip and icon up to date with Core. Any thread;
// the tray itself changes on the main thread. Never call it while holding a lock of Core.
void refresh_tray(core::Core& core);

}  // namespace kelvaris::tray
