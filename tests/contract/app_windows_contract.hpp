// What every platform::AppWindows must do: give the windows of the asked processes that a user can
// see now, as outer rectangles on the desktop, in the window manager's order. The environment
// gives:
//   static constexpr bool draws_frames;   its window manager draws a frame (a title bar) around
//                                         each window, which then belongs to the window
//   platform::AppWindows& app_windows();
//   std::uint32_t start_program();        a program of the environment's own, running and
//                                         showing no window yet; its pid
//   std::uint64_t show(std::uint32_t pid, int width, int height);  a new top-level window of the
//                                         program, on screen on the current workspace
//   std::uint64_t show_owned(std::uint32_t pid, std::uint64_t owner, int width, int height);
//                                         a new window of the program owned by another of its
//                                         windows (a dialog), on screen
//   std::uint64_t show_claiming(std::uint32_t pid, std::uint32_t claimed, int width, int height);
//                                         a new top-level window of the program `pid` that names
//                                         `claimed` as its process, on screen
//   void withdraw(std::uint32_t pid, std::uint64_t window);  the program takes it off the screen
//   void minimise(std::uint32_t pid, std::uint64_t window);
//   void move_to_other_workspace(std::uint32_t pid, std::uint64_t window);
//   void move_to_every_workspace(std::uint32_t pid, std::uint64_t window);
//       each of these returns once the window manager shows the window so
//   platform::AppWindowRect area(std::uint64_t window);  where the window's own area (inside any
//                                         frame the window manager draws) is on the desktop
//   void keep_remaking_windows(std::uint32_t pid);  from now on, until the case ends, the program
//                                         makes windows and destroys them again, each once the
//                                         window manager has taken it
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "contract/contract.hpp"
#include "platform/app_windows.hpp"

namespace kelvaris::platform {

inline std::ostream& operator<<(std::ostream& out, const AppWindowRect& rect) {
    return out << rect.width << 'x' << rect.height << '+' << rect.x << '+' << rect.y;
}

}  // namespace kelvaris::platform

namespace kelvaris::contract {

// How far a window manager's frame may reach beyond the window's own area on any side.
inline constexpr std::int32_t kFrameAllowance = 200;

// The rectangle is the outer one of the window whose own area is `area`: it holds that area and
// reaches beyond it by no more than a frame would.
inline bool frames(const platform::AppWindowRect& outer, const platform::AppWindowRect& area) {
    const std::int64_t left = std::int64_t{area.x} - outer.x;
    const std::int64_t top = std::int64_t{area.y} - outer.y;
    const std::int64_t right = (std::int64_t{outer.x} + outer.width) - (std::int64_t{area.x} + area.width);
    const std::int64_t bottom = (std::int64_t{outer.y} + outer.height) - (std::int64_t{area.y} + area.height);
    for (const auto side : {left, top, right, bottom}) {
        if (side < 0 || side > kFrameAllowance) return false;
    }
    return true;
}

template <class Environment>
class AppWindowsContract : public ContractTest<Environment> {
  protected:
    std::vector<platform::AppWindowRect> windows_of(std::vector<std::uint32_t> pids) {
        return this->env_.app_windows().windows_of(pids);
    }
};

TYPED_TEST_SUITE_P(AppWindowsContract);

TYPED_TEST_P(AppWindowsContract, AShownWindowIsFoundAroundItsOwnArea) {
    auto& env = this->env_;
    const auto other = env.start_program();
    const auto pid = env.start_program();
    const auto window = env.show(pid, 320, 240);
    const auto area = env.area(window);
    EXPECT_EQ(area.width, 320);
    EXPECT_EQ(area.height, 240);
    // Among other pids, and on its own.
    for (const auto& pids : {std::vector<std::uint32_t>{pid}, std::vector<std::uint32_t>{other, pid, 1}}) {
        const auto found = this->windows_of(pids);
        ASSERT_EQ(found.size(), 1u) << pids.size() << " pids";
        EXPECT_TRUE(frames(found[0], area)) << found[0] << " around " << area;
        if constexpr (TypeParam::draws_frames) {
            EXPECT_NE(found[0], area) << "the frame is left out";
        }
    }
}

TYPED_TEST_P(AppWindowsContract, PidsWithoutAShownWindowGiveNone) {
    auto& env = this->env_;
    const auto windowless = env.start_program();
    const auto shown = env.start_program();
    env.show(shown, 200, 100);
    ASSERT_EQ(this->windows_of({shown}).size(), 1u) << "the other program's window is there to be found";
    const std::vector<std::vector<std::uint32_t>> cases{
        {}, {windowless}, {0}, {std::numeric_limits<std::uint32_t>::max()}, {windowless, windowless, 0},
    };
    for (const auto& pids : cases) EXPECT_TRUE(this->windows_of(pids).empty()) << pids.size() << " pids";
}

TYPED_TEST_P(AppWindowsContract, AWindowIsThatOfTheProgramThatMadeItWhateverItClaims) {
    auto& env = this->env_;
    const auto maker = env.start_program();
    const auto named = env.start_program();
    const auto window = env.show_claiming(maker, named, 300, 200);
    EXPECT_TRUE(this->windows_of({named}).empty());
    const auto found = this->windows_of({maker});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(frames(found[0], env.area(window))) << found[0];
}

TYPED_TEST_P(AppWindowsContract, WindowsAUserCannotSeeNowAreLeftOut) {
    auto& env = this->env_;
    struct Case {
        const char* what;
        std::function<std::uint64_t(std::uint32_t pid, std::uint64_t main)> hide;
    };
    const std::vector<Case> cases{
        {"withdrawn",
         [&](std::uint32_t pid, std::uint64_t) {
             const auto window = env.show(pid, 300, 200);
             env.withdraw(pid, window);
             return window;
         }},
        {"minimised",
         [&](std::uint32_t pid, std::uint64_t) {
             const auto window = env.show(pid, 300, 200);
             env.minimise(pid, window);
             return window;
         }},
        {"owned", [&](std::uint32_t pid, std::uint64_t main) { return env.show_owned(pid, main, 300, 200); }},
        {"on another workspace",
         [&](std::uint32_t pid, std::uint64_t) {
             const auto window = env.show(pid, 300, 200);
             env.move_to_other_workspace(pid, window);
             return window;
         }},
    };
    for (const auto& [what, hide] : cases) {
        // Each program also shows a window that stays, which is the only one found.
        const auto pid = env.start_program();
        const auto main = env.show(pid, 260, 180);
        hide(pid, main);
        const auto found = this->windows_of({pid});
        ASSERT_EQ(found.size(), 1u) << what;
        EXPECT_TRUE(frames(found[0], env.area(main))) << what << ": " << found[0];
    }
}

TYPED_TEST_P(AppWindowsContract, AWindowOnEveryWorkspaceIsFound) {
    auto& env = this->env_;
    const auto pid = env.start_program();
    const auto window = env.show(pid, 300, 200);
    env.move_to_every_workspace(pid, window);
    const auto found = this->windows_of({pid});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(frames(found[0], env.area(window))) << found[0];
}

TYPED_TEST_P(AppWindowsContract, TheWindowsOfSeveralProgramsComeInTheWindowManagersOrder) {
    auto& env = this->env_;
    const auto first = env.start_program();
    const auto second = env.start_program();
    const auto a = env.show(first, 240, 160);
    const auto b = env.show(second, 280, 200);
    const auto c = env.show(first, 320, 240);
    // The order asked for does not matter.
    const auto found = this->windows_of({second, first});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(frames(found[0], env.area(a))) << found[0];
    EXPECT_TRUE(frames(found[1], env.area(b))) << found[1];
    EXPECT_TRUE(frames(found[2], env.area(c))) << found[2];
}

TYPED_TEST_P(AppWindowsContract, AnyThreadMayAskWhileWindowsComeAndGo) {
    auto& env = this->env_;
    const auto steady = env.start_program();
    const auto window = env.show(steady, 300, 200);
    const auto area = env.area(window);
    const auto changing = env.start_program();
    env.keep_remaking_windows(changing);
    // Windows destroyed while they are being read are passed over, never a fault.
    std::vector<std::thread> askers;
    std::vector<std::string> faults(4);
    for (std::size_t i = 0; i < faults.size(); ++i) {
        askers.emplace_back([&, i] {
            for (int ask = 0; ask < 100 && faults[i].empty(); ++ask) {
                const std::vector<std::uint32_t> pids{changing, steady};
                const auto found = env.app_windows().windows_of(pids);
                int steady_found = 0;
                for (const auto& rect : found) {
                    if (rect.width <= 0 || rect.height <= 0) faults[i] = "an empty rectangle";
                    if (frames(rect, area)) ++steady_found;
                }
                if (steady_found != 1) faults[i] = "the steady window was not found once";
            }
        });
    }
    for (auto& asker : askers) asker.join();
    for (const auto& fault : faults) EXPECT_EQ(fault, "");
}

REGISTER_TYPED_TEST_SUITE_P(AppWindowsContract, AShownWindowIsFoundAroundItsOwnArea,
                            PidsWithoutAShownWindowGiveNone,
                            AWindowIsThatOfTheProgramThatMadeItWhateverItClaims,
                            WindowsAUserCannotSeeNowAreLeftOut, AWindowOnEveryWorkspaceIsFound,
                            TheWindowsOfSeveralProgramsComeInTheWindowManagersOrder,
                            AnyThreadMayAskWhileWindowsComeAndGo);

}  // namespace kelvaris::contract
