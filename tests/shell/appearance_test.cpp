/*
 * Checks two appearance helpers. prefers_dark decides on the dark palette from the application's
 * preference, an optional GTK_THEME value and the theme setting's name. page_background gives the
 * colour shown before the page draws, which must match the "--bg" values that the web stylesheet
 * declares.
 */
#include "shell/appearance.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace kelvaris::shell {
namespace {

// The rows show the order of the decision. The application's preference wins outright. Otherwise a
// non-null GTK_THEME decides alone, even when it is empty. A ":dark" variant or a "-dark" ending
// in any case counts as dark, and "dark" elsewhere in a name does not.
TEST(Appearance, ThePalettePicksTheWayTheWebEngineDoes) {
    struct Case {
        const char* what;
        bool prefer_dark;
        const char* env;
        const char* theme;
        bool dark;
    };
    const Case cases[] = {
        {"the default theme", false, nullptr, "Adwaita", false},
        {"the application prefers dark", true, nullptr, "Adwaita", true},
        {"a dark theme by name", false, nullptr, "Adwaita-dark", true},
        {"a dark theme, capitalised", false, nullptr, "Arc-Dark", true},
        {"dark only inside the name", false, nullptr, "Darkish-light", false},
        {"no theme name", false, nullptr, "", false},
        {"GTK_THEME with a variant", false, "Adwaita:dark", "Adwaita", true},
        {"GTK_THEME naming a dark theme", false, "Yaru-dark", "Adwaita", true},
        {"GTK_THEME overrides a dark setting name", false, "Adwaita", "Adwaita-dark", false},
        {"GTK_THEME empty", false, "", "Adwaita-dark", false},
        {"the preference wins over GTK_THEME", true, "Adwaita", "Adwaita", true},
    };
    // Each row's label is streamed into the failure message, so a mismatch names its case.
    for (const auto& [what, prefer_dark, env, theme, dark] : cases) {
        EXPECT_EQ(prefers_dark(prefer_dark, env, theme), dark) << what;
    }
}

// The backgrounds given before the page draws are the page's own: the stylesheet's "--bg", dark
// first, then the light palette's two copies.
TEST(Appearance, TheBackgroundsAreThoseOfTheStylesheet) {
    // The stylesheet is read at run time from the folder named by KELVARIS_WEB_DIR. If it cannot
    // be opened, the test stops here instead of comparing an empty list.
    std::ifstream file(std::string(KELVARIS_WEB_DIR) + "/styles/tokens.css");
    ASSERT_TRUE(file);
    const std::string css((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<Rgb> found;
    // Only six-digit hex colours match, one capture per byte. For example, "--bg: #1a2b3c;" gives
    // 1a, 2b and 3c. A shorthand "#abc" or an rgb() value would silently drop out of found and
    // fail the comparison.
    const std::regex bg("--bg:\\s*#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})\\s*;");
    for (auto it = std::sregex_iterator(css.begin(), css.end(), bg); it != std::sregex_iterator(); ++it) {
        // The helper parses capture i as base 16, so "1a" becomes 26.
        const auto byte = [&](int i) {
            return static_cast<std::uint8_t>(std::stoi((*it)[i].str(), nullptr, 16));
        };
        found.push_back(Rgb{byte(1), byte(2), byte(3)});
    }
    // Matches arrive in file order, so the stylesheet must declare the dark "--bg" before the two
    // light copies.
    EXPECT_EQ(found,
              (std::vector<Rgb>{page_background(true), page_background(false), page_background(false)}));
}

}  // namespace
}  // namespace kelvaris::shell
