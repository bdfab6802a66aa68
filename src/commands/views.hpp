// Which window may call which command. Every window shows one view of the front end, known
// from its label; each command says which views may call it, and a label that names no view
// may call nothing. The label comes from the shell, never from the page's message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kelvaris::commands {

enum class View : std::uint8_t {
    main,      // "main": setup wizard, lock screen, and every page of the unlocked window
    cover,     // "cover-<generation>-<index>": the lock screen over a monitor
    applock,   // "applock-<key>": a locked app, or the quit and pause checks
    sentinel,  // "sentinel": the walk-away presence reports
    update,    // "update": the update window
};

// A set of views.
class Views {
  public:
    constexpr Views() = default;
    constexpr Views(std::initializer_list<View> views) {
        for (View view : views) bits_ = static_cast<std::uint8_t>(bits_ | bit(view));
    }
    static constexpr Views all() {
        return {View::main, View::cover, View::applock, View::sentinel, View::update};
    }

    constexpr bool has(View view) const { return (bits_ & bit(view)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr Views operator|(Views other) const {
        Views joined;
        joined.bits_ = static_cast<std::uint8_t>(bits_ | other.bits_);
        return joined;
    }
    constexpr bool operator==(const Views&) const = default;

  private:
    static constexpr std::uint8_t bit(View view) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(view));
    }
    std::uint8_t bits_ = 0;
};

// The lock screen shows in the main window, over every monitor and in the app-lock windows.
inline constexpr Views kLockScreenViews{View::main, View::cover, View::applock};

std::optional<View> view_of_window(std::string_view label);

// Whether the window with this label shows one of the views.
bool window_may_call(std::string_view label, Views views);

std::string not_allowed_text(std::string_view command, std::string_view label);

}  // namespace kelvaris::commands
