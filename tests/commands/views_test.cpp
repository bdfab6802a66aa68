/*
 * Checks how window labels map to views and which views a command's set admits. In the cases
 * shown, only the exact labels main, sentinel and update, cover labels with two numbers, and
 * applock- labels with something after the dash have a view. window_may_call admits a label only
 * when its view is in the set, so devtools, which has no view, is refused even by Views::all().
 */
#include "commands/views.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kelvaris::commands {
namespace {

TEST(Views, KnowsTheViewOfEveryLabelTheProgramGives) {
    struct Case {
        const char* label;
        std::optional<View> view;
    };
    const Case cases[] = {
        {"main", View::main},
        {"sentinel", View::sentinel},
        {"update", View::update},
        {"cover-3-0", View::cover},
        {"cover-12-10", View::cover},
        {"applock-app-0123456789abcdef", View::applock},
        {"applock-quit", View::applock},
        {"applock-pause:1", View::applock},
        {"", std::nullopt},
        {"Main", std::nullopt},
        {"main ", std::nullopt},
        {"cover-", std::nullopt},
        {"cover-3", std::nullopt},
        {"cover-3-", std::nullopt},
        {"cover-a-0", std::nullopt},
        {"cover--0", std::nullopt},
        {"applock-", std::nullopt},
        {"quit", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(view_of_window(c.label), c.view) << '"' << c.label << '"';
}

// kLockScreenViews admits main, cover and applock windows but not sentinel or update.
TEST(Views, AWindowReachesWhatTheCommandsViewsInclude) {
    struct Case {
        Views views;
        bool main, cover, applock, sentinel, update;
    };
    const Case cases[] = {
        {kLockScreenViews, true, true, true, false, false},
        {Views{View::main, View::applock}, true, false, true, false, false},
        {Views{View::main}, true, false, false, false, false},
        {Views{View::cover}, false, true, false, false, false},
        {Views{View::sentinel}, false, false, false, true, false},
        {Views{View::update}, false, false, false, false, true},
        {Views::all(), true, true, true, true, true},
        {Views{}, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window_may_call("main", c.views), c.main);
        EXPECT_EQ(window_may_call("cover-1-0", c.views), c.cover);
        EXPECT_EQ(window_may_call("applock-quit", c.views), c.applock);
        EXPECT_EQ(window_may_call("sentinel", c.views), c.sentinel);
        EXPECT_EQ(window_may_call("update", c.views), c.update);
        EXPECT_FALSE(window_may_call("devtools", c.views));
    }
}

TEST(Views, JoiningSetsKeepsEveryView) {
    // Joining sets is a union, so main joined with cover and applock equals kLockScreenViews.
    EXPECT_EQ((Views{View::main} | Views{View::cover, View::applock}), kLockScreenViews);
    EXPECT_TRUE(Views{}.empty());
    EXPECT_FALSE((Views{} | Views{View::update}).empty());
}

}  // namespace
}  // namespace kelvaris::commands
