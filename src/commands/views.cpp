/*
 * Resolves a window label to its view and checks that view against the set of views a command
 * declares, so each command carries its own permission. main, sentinel and update must match
 * exactly. A cover needs "cover-" followed by digits, one dash and digits. An app lock needs any
 * non-empty key after "applock-".
 */
#include "commands/views.hpp"

#include <algorithm>
#include <cctype>

namespace kelvaris::commands {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<View> view_of_window(std::string_view label) {
    if (label == "main") return View::main;
    if (label == "sentinel") return View::sentinel;
    if (label == "update") return View::update;
    if (label.starts_with("cover-")) {
        const std::string_view rest = label.substr(6);
        const auto dash = rest.find('-');
        if (dash != std::string_view::npos && all_digits(rest.substr(0, dash)) &&
            all_digits(rest.substr(dash + 1))) {
            return View::cover;
        }
        return std::nullopt;
    }
    if (label.starts_with("applock-") && label.size() > 8) return View::applock;
    return std::nullopt;
}

// An unrecognised label yields no view and is refused, whatever the set holds.
bool window_may_call(std::string_view label, Views views) {
    const auto view = view_of_window(label);
    return view && views.has(*view);
}

std::string not_allowed_text(std::string_view command, std::string_view label) {
    return "command " + std::string(command) + " is not allowed from window " + std::string(label);
}

}  // namespace kelvaris::commands
