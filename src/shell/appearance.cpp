/*
 * Works out the dark palette: the setting wins, then a set GTK_THEME, else the theme name.
 */
#include "shell/appearance.hpp"

namespace kelvaris::shell {

bool prefers_dark(bool prefer_dark_setting, const char* gtk_theme_env, std::string_view theme_name) {
    if (prefer_dark_setting) return true;
    const auto dark_name = [](std::string_view name) {
        return name.ends_with("-dark") || name.ends_with("-Dark");
    };
    // A set GTK_THEME decides alone: "Adwaita" with theme "Foo-dark" gives light.
    if (gtk_theme_env != nullptr) {
        const std::string_view env(gtk_theme_env);
        return dark_name(env) || env.ends_with(":dark");
    }
    return dark_name(theme_name);
}

}  // namespace kelvaris::shell
