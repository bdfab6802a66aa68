#include <memory>

#include "commands/command.hpp"
#include "protect/protect.hpp"

namespace kelvaris::protect {

using commands::Json;

bool is_lock_window_label(std::string_view label) {
    return (label.size() >= 6 && label.starts_with("cover-")) ||
           (label.size() >= 8 && label.starts_with("applock-"));
}

bool main_window_shown(core::Core& core) {
    if (!core.page.main_focused.load() || !core.page.main_shown_wanted.load()) return false;
    const auto state = core.services.shell->window_state(kMainLabel);
    return state && state->visible && !state->minimized;
}

void emit_bool_event(shell::Shell& shell, std::string_view event, bool flag) {
    shell.emit_all(event, Json(flag));
}

void emit_main_shown(core::Core& core, bool shown) {
    emit_bool_event(*core.services.shell, kMainShownEvent, shown);
}

void refresh_main_shown(core::Core& core) {
    const bool shown = main_window_shown(core);
    // exchange stores the new state and returns the last one reported: reported false and shown
    // true emits true once and leaves true stored for the next comparison.
    const bool reported = core.page.main_shown_reported.exchange(shown);
    if (shown != reported) emit_main_shown(core, shown);
}

void post_refresh_main_shown(const std::shared_ptr<core::Core>& core) {
    // Only a weak reference goes into the posted task, so a refresh still queued when Core is gone
    // does nothing.
    std::weak_ptr<core::Core> weak = core;
    core->services.shell->post([weak] {
        if (auto alive = weak.lock()) refresh_main_shown(*alive);
    });
}

void set_main_shown(const std::shared_ptr<core::Core>& core, bool shown) {
    if (shown) {
        core->page.main_shown_wanted.exchange(true);
        post_refresh_main_shown(core);
        return;
    }
    core->page.main_shown_wanted.exchange(false);
    core->page.main_shown_reported.exchange(false);
    emit_main_shown(*core, false);
}

void hide_main_window(const std::shared_ptr<core::Core>& core) {
    (void)core->services.shell->hide(kMainLabel);
    set_main_shown(core, false);
    // Clearing focus also stops the ticker from refreshing the main-activity stamp.
    core->page.main_focused.exchange(false);
    // Out of sight is out of the session.
    expire_session(*core);
}

}  // namespace kelvaris::protect
