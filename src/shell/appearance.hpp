// Which of its two palettes the page takes, known before the page has loaded, so that a window's
// background matches the page from the first frame. The page follows the web engine's
// "prefers-color-scheme", which the engine derives from the GTK settings by these rules.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvaris::shell {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    constexpr bool operator==(const Rgb&) const = default;
};

// The page's own background in each palette (its "--bg").
inline constexpr Rgb kDarkPageBackground{0x0b, 0x0c, 0x10};
inline constexpr Rgb kLightPageBackground{0xf4, 0xf5, 0xf7};

// Dark when the application prefers the dark theme, or when the theme named by GTK_THEME
// (`gtk_theme_env`, null when unset; it overrides the setting) or else by the settings ends in
// "-dark" or "-Dark"; GTK_THEME may also end in ":dark".
bool prefers_dark(bool prefer_dark_setting, const char* gtk_theme_env, std::string_view theme_name);

inline constexpr Rgb page_background(bool dark) {
    return dark ? kDarkPageBackground : kLightPageBackground;
}

}  // namespace kelvaris::shell
