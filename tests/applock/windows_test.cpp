// Where app-lock windows go: the monitors an application shows itself on, the window labels,
// and opening again as the application moves.
#include "applock/windows.hpp"

#include <gtest/gtest.h>

#include "applock/applock.hpp"
#include "applock_fixture.hpp"

namespace kelvaris::applock {
namespace {

using platform::AppWindowRect;
using shell::Monitor;
using Labels = std::vector<std::string>;

// Three 1024 by 768 monitors side by side at x 0, 1024 and 2048; only kLeft has its flag set.
const Monitor kLeft{0, 0, 1024, 768, 1.0, true};
const Monitor kRight{1024, 0, 1024, 768, 1.0, false};
const Monitor kThird{2048, 0, 1024, 768, 1.0, false};

// Matches are the key's bare label, which gives index 0, and the label with a colon and a positive
// decimal index, a leading plus included. Refused are zero, an empty or non-numeric index, a
// second colon, a longer key and 2^64, one past the largest uint64_t.
TEST(AppLockLabelTest, MatchesOnlyTheKeysOwnWindows) {
    struct Case {
        std::string label;
        std::optional<std::uint64_t> index;
    } cases[] = {
        {"applock-app-1", 0},
        {"applock-app-1:2", 2},
        {"applock-app-1:+3", 3},
        {"applock-app-1:", {}},
        {"applock-app-1:0", {}},
        {"applock-app-1:x", {}},
        {"applock-app-12", {}},
        {"applock-app-", {}},
        {"applock-app-1:-1", {}},
        {"applock-app-1:1:2", {}},
        {"applock-app-1:18446744073709551616", {}},
        {"cover-app-1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(match_applock_label(c.label, "app-1"), c.index) << c.label;
}

// Without windows, the monitor under the pointer is chosen (x 1500.7 lies on kRight, which spans
// 1024 to 2048), else the first. A window from 424 to 1124 reaches 100 px onto kRight and is
// covered on both, led by kLeft, where its centre at 774 lies. Moved to 364, it reaches only 40 px
// and keeps kLeft alone. A window from 1000 to 1500 has its centre at 1250, so kRight alone. With
// windows on three monitors, the order follows the windows, not the monitors.
TEST(ChooseMonitorsTest, CoversWhereTheApplicationShowsItself) {
    struct Case {
        const char* what;
        std::vector<AppWindowRect> windows;
        std::vector<Monitor> monitors;
        std::optional<shell::CursorPoint> cursor;
        std::vector<Monitor> chosen;
    } cases[] = {
        {"no windows: under the pointer", {}, {kLeft, kRight}, shell::CursorPoint{1500.7, 10}, {kRight}},
        {"no windows, no pointer: the first", {}, {kLeft, kRight}, std::nullopt, {kLeft}},
        {"pointer off every monitor: the first", {}, {kLeft, kRight}, shell::CursorPoint{-5, -5}, {kLeft}},
        {"no monitors", {{0, 0, 10, 10}}, {}, shell::CursorPoint{1, 1}, {}},
        {"100 px onto the second: both, centre first",
         {{424, 100, 700, 400}},
         {kLeft, kRight},
         {},
         {kLeft, kRight}},
        {"40 px onto the second: one", {{364, 100, 700, 400}}, {kLeft, kRight}, {}, {kLeft}},
        {"centre on the second", {{1000, 100, 500, 400}}, {kLeft, kRight}, {}, {kRight}},
        {"windows on three",
         {{10, 10, 100, 100}, {2100, 10, 100, 100}, {1100, 10, 100, 100}},
         {kLeft, kRight, kThird},
         {},
         {kLeft, kThird, kRight}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_monitors(c.windows, c.monitors, c.cursor), c.chosen) << c.what;
}

class LockWindowsTest : public testing::AppLockTest {
  protected:
    // Gives the window's state, or nullopt when no window has that label.
    std::optional<shell::WindowState> state_of(const std::string& label) {
        const auto window = fakes_.shell->window(label);
        return window ? std::optional(window->state) : std::nullopt;
    }
};

TEST_F(LockWindowsTest, FollowTheApplicationAcrossMonitors) {
    fakes_.monitors->set({kLeft, kRight, kThird});
    fakes_.app_windows->set(7, {{10, 10, 100, 100}, {1100, 10, 100, 100}, {2100, 10, 100, 100}});
    open_applock_windows(*core_, "app-x", "ch-1", {7});
    // The first monitor gets the bare label and the others numbered ones; each extra window loads
    // the same challenge with primary=0 and fills its monitor.
    EXPECT_EQ(windows(), (Labels{"applock-app-x", "applock-app-x:1", "applock-app-x:2"}));
    EXPECT_EQ(fakes_.shell->window("applock-app-x:1")->spec.url,
              "index.html?view=applock&challenge=ch-1&primary=0");
    EXPECT_EQ(state_of("applock-app-x:2")->x, 2048);
    EXPECT_EQ(state_of("applock-app-x:2")->width, 1024);

    // Now on one monitor only: the primary window moves there and the others go.
    fakes_.app_windows->set(7, {{1100, 10, 100, 100}});
    // Opening again closes the windows for monitors no longer used.
    open_applock_windows(*core_, "app-x", "ch-1", {7});
    EXPECT_EQ(windows(), Labels{"applock-app-x"});
    EXPECT_EQ(state_of("applock-app-x")->x, 1024);

    // With no window of its own shown, the lock window stays where it is, shown and focused.
    fakes_.app_windows->set(7, {});
    fakes_.monitors->set_cursor(shell::CursorPoint{5, 5});
    (void)fakes_.shell->hide("applock-app-x");
    // The pointer on kLeft does not draw the window there, and hiding it beforehand shows that
    // opening again makes it visible.
    open_applock_windows(*core_, "app-x", "ch-1", {7});
    EXPECT_EQ(state_of("applock-app-x")->x, 1024);
    EXPECT_TRUE(state_of("applock-app-x")->visible);
    EXPECT_TRUE(state_of("applock-app-x")->focused);

    close_applock_windows(*core_, "app-x");
    EXPECT_TRUE(windows().empty());
}

// With no monitor to fill, the primary window keeps its own 440 by 600 size.
TEST_F(LockWindowsTest, WithoutMonitorsThePrimaryWindowKeepsItsOwnSize) {
    fakes_.monitors->set({});
    open_applock_windows(*core_, "quit", "ch-q", {});
    EXPECT_EQ(windows(), Labels{"applock-quit"});
    EXPECT_EQ(state_of("applock-quit")->width, 440);
    EXPECT_EQ(state_of("applock-quit")->height, 600);
}

}  // namespace
}  // namespace kelvaris::applock
