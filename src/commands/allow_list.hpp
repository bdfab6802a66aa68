// Which window may call which command. Every window shows one view of the front end, known
// from its label, and may call only the commands that view uses; a label that names no view
// may call nothing. The label comes from the shell, never from the page's message.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvaris::commands {

enum class View {
    main,      // "main": setup wizard, lock screen, and every page of the unlocked window
    cover,     // "cover-<generation>-<index>": the lock screen over a monitor
    applock,   // "applock-<key>": a locked app, or the quit and pause checks
    sentinel,  // "sentinel": the walk-away presence reports
    update,    // "update": the update window
};

std::optional<View> view_of_window(std::string_view label);

// The commands the view calls.
std::span<const std::string_view> commands_of_view(View view);

bool window_may_call(std::string_view label, std::string_view command);

std::string not_allowed_text(std::string_view command, std::string_view label);

}  // namespace kelvaris::commands
