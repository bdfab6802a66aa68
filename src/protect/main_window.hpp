// What protection knows of the main window: whether it is really in front of the user (the
// face checks and a main challenge rely on that), and that hiding it ends the session. Its
// placement and geometry belong to the program (app/main_window.hpp).
#pragma once

#include <memory>
#include <string_view>

#include "core/core.hpp"
#include "shell/shell.hpp"

namespace kelvaris::protect {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kMainShownEvent = "main://shown";

// A cover ("cover-…") or app-lock ("applock-…") window: one that keeps something locked.
bool is_lock_window_label(std::string_view label);

// The shown test: focused, meant to be visible, and the window visible and not minimised.
bool main_window_shown(core::Core& core);
// True: records the intention and re-reports from the main thread. False: reports false at once.
void set_main_shown(const std::shared_ptr<core::Core>& core, bool shown);
// On the main thread: sends "main://shown" when the shown state differs from the last report.
void refresh_main_shown(core::Core& core);
void post_refresh_main_shown(const std::shared_ptr<core::Core>& core);
void emit_main_shown(core::Core& core, bool shown);
void emit_bool_event(shell::Shell& shell, std::string_view event, bool flag);

// Hides window "main", reports it not shown and ends the unlocked session.
void hide_main_window(const std::shared_ptr<core::Core>& core);

}  // namespace kelvaris::protect
