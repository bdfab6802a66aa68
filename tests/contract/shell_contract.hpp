// What every window shell must do (shell::Shell, with the shell's shell::Monitors and the
// shell::Opener beside it), as the program and a user see it. The environment gives:
//   shell::Shell& shell();  shell::Monitors& monitors();  shell::Opener& opener();
//   std::string page();                   a page of the front end for the case's windows
//   std::string page_without_background();  a page of the program that paints no background of
//                                         its own, so that the window's own colour shows
//   void settle();                        lets the main loop run for a moment (pages load and
//                                         draw, posted work runs)
//   template <class F> auto elsewhere(F work);  runs the work on another thread while the main
//                                         loop runs, and gives its result
//   void on_window_event(shell::WindowEventHandler handler);  what the window-event handler is;
//                                         it is called on the main thread
//   void listen(std::string_view label);  from now on records the events that reach the page of
//                                         this window; returns once that page can hear them
//   std::vector<PageHeard> heard(std::string_view label);  what that page has heard so far, in order
//   bool mapped(std::string_view label);  the window is on screen now
//   std::optional<shell::Rgb> colour_shown(std::string_view label);  the colour in the middle of
//                                         the window on screen; none when it is not on screen
//   bool always_on_top(std::string_view label);  as the window manager keeps it
//   Kept kept(std::string_view label);    what the window manager keeps for the window, as a
//                                         desktop's panels and pagers read it (whether minimising
//                                         is offered: as the window asks, where the window manager
//                                         offers it whatever a window asks)
//   void minimise(std::string_view label);  the user minimises the window, though the window
//                                         manager may not offer it
//   std::optional<std::string> top_window();  the window on top of the shell's other windows
//   bool drop_files(std::string_view label, const std::string& uri_list);  the user drags files
//                                         that another program offers as this `text/uri-list`
//                                         onto the middle of the window and lets go; whether the
//                                         window took the drop, as that program learns it
//   int run_until_exit();                 runs the event loop until it ends; its exit code
//   std::vector<shell::Monitor> arrange_monitors(Arrangement arrangement);  lays out the system's
//                                         monitors so; what the system then has, in its order
//   void point_at(shell::CursorPoint at); moves the pointer there (physical pixels, desktop
//                                         coordinates), as a user would
//   std::filesystem::path file_to_open(); an existing file of a type the system has a handler for
//   std::string target_without_handler(); an address no handler on the system accepts
//   std::vector<std::string> opened();    what the handlers started by the opener received so far
//                                         (a path for a file); a handler never ends by itself
//                                         before the environment does, so an opener that waited
//                                         for one would hang the case
// The test's thread is the main thread. Windows and pages live on the main loop, so a case waits
// for what they do with `eventually`, whose deadline only a failure reaches. Restart starts the
// program again from the start (an exec); no case runs it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "contract/contract.hpp"
#include "shell/file_drop.hpp"
#include "shell/monitors.hpp"
#include "shell/opener.hpp"
#include "shell/shell.hpp"

namespace kelvaris::contract {

// One event as a page heard it.
struct PageHeard {
    std::string event;
    shell::Json payload;
    bool operator==(const PageHeard&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PageHeard& heard) {
    return out << heard.event << ' ' << heard.payload.dump();
}

// What the window manager keeps for a window.
struct Kept {
    bool above = false;
    bool all_workspaces = false;
    bool skip_taskbar = false;
    bool skip_pager = false;
    bool fullscreen = false;
    bool offers_minimise = true;
    bool operator==(const Kept&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Kept& kept) {
    return out << "above " << kept.above << ", all workspaces " << kept.all_workspaces << ", skip taskbar "
               << kept.skip_taskbar << ", skip pager " << kept.skip_pager << ", full screen "
               << kept.fullscreen << ", offers minimise " << kept.offers_minimise;
}

// How the system's monitors are to be laid out.
enum class Arrangement {
    one,           // one monitor over the whole screen
    side_by_side,  // the screen split in two halves, the right one primary
};

template <class Environment>
class ShellContract : public ContractTest<Environment> {
  protected:
    template <class Predicate>
    bool eventually(Predicate done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            this->env_.settle();
        }
        return true;
    }

    shell::WindowSpec window(std::string label) {
        shell::WindowSpec spec;
        spec.label = std::move(label);
        spec.url = this->env_.page();
        spec.title = "Kelvaris " + spec.label;
        spec.width = 400;
        spec.height = 300;
        return spec;
    }

    // A window as the lock screen puts one over a monitor.
    shell::WindowSpec lock_window(std::string label, int monitor) {
        auto spec = window(std::move(label));
        spec.url = this->env_.page_without_background();
        spec.map_at_once = true;
        spec.background_until_drawn = kLockColour;
        spec.fullscreen_monitor = monitor;
        spec.always_on_top = true;
        spec.decorations = false;
        spec.skip_taskbar = true;
        spec.skip_pager = true;
        spec.all_workspaces = true;
        spec.minimizable = false;
        return spec;
    }
    static constexpr shell::Rgb kLockColour{0x0b, 0x0c, 0x10};

    // The window is full screen over the monitor, in logical pixels.
    bool covers(std::string_view label, const shell::Monitor& monitor) {
        const auto state = this->env_.shell().window_state(label);
        const auto area = shell::logical_area(monitor);
        return state && state->fullscreen && state->x == area.x && state->y == area.y &&
               state->width == area.width && state->height == area.height;
    }

    void create(const shell::WindowSpec& spec) {
        const auto made = this->env_.shell().create_window(spec);
        ASSERT_TRUE(made) << spec.label << ": " << made.error();
    }

    // Waits until the pages have heard at least `count` events, then gives what they heard.
    std::vector<PageHeard> heard(std::string_view label, std::size_t count) {
        std::vector<PageHeard> now;
        eventually([&] {
            now = this->env_.heard(label);
            return now.size() >= count;
        });
        return now;
    }
};

TYPED_TEST_SUITE_P(ShellContract);

TYPED_TEST_P(ShellContract, AWindowIsKnownByItsLabelUntilItIsDestroyed) {
    auto& shell = this->env_.shell();
    EXPECT_FALSE(shell.has_window("main"));
    EXPECT_TRUE(shell.window_labels().empty());
    for (const char* label : {"main", "cover-1-0", "cover-1-1"}) this->create(this->window(label));
    for (const char* label : {"main", "cover-1-0", "cover-1-1"})
        EXPECT_TRUE(shell.has_window(label)) << label;
    auto labels = shell.window_labels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"cover-1-0", "cover-1-1", "main"}));
    EXPECT_FALSE(shell.has_window("cover-1"));

    ASSERT_TRUE(shell.destroy("cover-1-0"));
    EXPECT_FALSE(shell.has_window("cover-1-0"));
    labels = shell.window_labels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"cover-1-1", "main"}));
    // The label is free again.
    this->create(this->window("cover-1-0"));
    EXPECT_TRUE(shell.has_window("cover-1-0"));
}

TYPED_TEST_P(ShellContract, ALabelInUseIsRefusedAndTheOpenWindowStays) {
    auto& shell = this->env_.shell();
    this->create(this->window("main"));
    auto again = this->window("main");
    again.title = "another";
    again.visible = false;
    const auto refused = shell.create_window(again);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
    const auto state = shell.window_state("main");
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(state->visible) << "the first window is unchanged";
}

TYPED_TEST_P(ShellContract, EveryOperationOnALabelWithoutAWindowFailsWithAText) {
    auto& shell = this->env_.shell();
    this->create(this->window("main"));
    using Operation = std::function<Expected<void, std::string>(shell::Shell&, std::string_view)>;
    struct Case {
        const char* name;
        Operation operation;
    };
    const Case cases[] = {
        {"window_state",
         [](shell::Shell& s, std::string_view l) -> Expected<void, std::string> {
             auto state = s.window_state(l);
             if (!state) return unexpected(state.error());
             return {};
         }},
        {"show", [](shell::Shell& s, std::string_view l) { return s.show(l); }},
        {"hide", [](shell::Shell& s, std::string_view l) { return s.hide(l); }},
        {"focus", [](shell::Shell& s, std::string_view l) { return s.focus(l); }},
        {"unminimize", [](shell::Shell& s, std::string_view l) { return s.unminimize(l); }},
        {"set_always_on_top",
         [](shell::Shell& s, std::string_view l) { return s.set_always_on_top(l, true); }},
        {"set_bounds", [](shell::Shell& s, std::string_view l) { return s.set_bounds(l, 0, 0, 300, 200); }},
        {"fullscreen_on_monitor",
         [](shell::Shell& s, std::string_view l) { return s.fullscreen_on_monitor(l, 0); }},
        {"set_capture_protection",
         [](shell::Shell& s, std::string_view l) { return s.set_capture_protection(l, true); }},
        {"reload", [](shell::Shell& s, std::string_view l) { return s.reload(l); }},
        {"close", [](shell::Shell& s, std::string_view l) { return s.close(l); }},
        {"destroy", [](shell::Shell& s, std::string_view l) { return s.destroy(l); }},
    };
    for (const auto& [name, operation] : cases) {
        for (const char* label : {"cover-1-0", "Main", ""}) {
            const auto failed = operation(shell, label);
            ASSERT_FALSE(failed) << name << " on \"" << label << '"';
            EXPECT_FALSE(failed.error().empty()) << name;
            EXPECT_LE(failed.error().size(), 200u) << name << ": a short text";
        }
    }
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
}

TYPED_TEST_P(ShellContract, AnyThreadMayCallAndTheWorkHappensOnTheMainThread) {
    auto& env = this->env_;
    auto& shell = env.shell();
    EXPECT_TRUE(shell.on_main_thread());
    EXPECT_FALSE(env.elsewhere([&] { return shell.on_main_thread(); }));
    const auto made = env.elsewhere([&] { return shell.create_window(this->window("cover-2-0")); });
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(shell.has_window("cover-2-0"));
    EXPECT_TRUE(env.elsewhere([&] { return shell.has_window("cover-2-0"); }));
    const auto hidden = env.elsewhere([&] { return shell.hide("cover-2-0"); });
    ASSERT_TRUE(hidden) << hidden.error();
    const auto state = env.elsewhere([&] { return shell.window_state("cover-2-0"); });
    ASSERT_TRUE(state) << state.error();
    EXPECT_FALSE(state->visible);
    const auto gone = env.elsewhere([&] { return shell.destroy("cover-2-0"); });
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_FALSE(shell.has_window("cover-2-0"));
}

TYPED_TEST_P(ShellContract, PostedWorkRunsOnTheMainThreadInTheOrderPosted) {
    auto& env = this->env_;
    auto& shell = env.shell();
    std::vector<int> ran;
    std::vector<bool> on_main;
    const auto main_thread = std::this_thread::get_id();
    const auto work = [&](int n) {
        return [&, n] {
            ran.push_back(n);
            on_main.push_back(std::this_thread::get_id() == main_thread && shell.on_main_thread());
        };
    };
    // From the main thread itself: after what runs there now, never at once.
    EXPECT_TRUE(shell.post([&] {
        ran.push_back(1);
        // Posted from within posted work: it runs later, not inside.
        shell.post(work(3));
        ran.push_back(2);
    }));
    EXPECT_TRUE(ran.empty()) << "posting never runs the work at once";
    ASSERT_TRUE(this->eventually([&] { return ran.size() == 3; }));
    // From another thread, on the main thread.
    EXPECT_TRUE(env.elsewhere([&] { return shell.post(work(4)) && shell.post(work(5)); }));
    ASSERT_TRUE(this->eventually([&] { return ran.size() == 5; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(on_main, (std::vector<bool>{true, true, true}));
}

TYPED_TEST_P(ShellContract, ExitEndsTheLoopWithItsCodeFromAnyThreadAndPostRefusesAfter) {
    struct Case {
        const char* name;
        bool from_main_thread;
        int code;
    };
    for (const auto& [name, from_main_thread, code] :
         {Case{"main thread", true, 3}, Case{"another thread", false, 0}, Case{"another thread", false, 7}}) {
        TypeParam env;  // an ended loop stays ended: each row has a shell of its own
        auto& shell = env.shell();
        std::thread asking;
        if (from_main_thread) {
            ASSERT_TRUE(shell.post([&shell, code = code] { shell.exit(code); }));
        } else {
            asking = std::thread([&shell, code = code] { shell.exit(code); });
        }
        EXPECT_EQ(env.run_until_exit(), code) << name;
        if (asking.joinable()) asking.join();
        bool ran = false;
        EXPECT_FALSE(shell.post([&] { ran = true; })) << name;
        env.settle();
        EXPECT_FALSE(ran) << name;
    }
}

TYPED_TEST_P(ShellContract, EventsReachTheirWindowsInTheOrderSentFromAnyThread) {
    auto& env = this->env_;
    auto& shell = env.shell();
    for (const char* label : {"main", "cover-1-0"}) this->create(this->window(label));
    env.listen("main");
    env.listen("cover-1-0");
    const shell::Json record = {{"id", "ch-1"}, {"attempts", 3}, {"text", "«quote» \"'\\\n</script>"}};
    shell.emit_to("main", "session://changed", record);
    // Sent from another thread while the main loop waits, then from the main thread at once.
    std::thread([&] {
        shell.emit_to("main", "session://changed", 1);
        shell.emit_all("protect://tick", nullptr);
        shell.emit_to("cover-1-0", "lock://attempt", "second");
        shell.emit_to("no-such-window", "lock://attempt", "lost");
    }).join();
    shell.emit_to("main", "session://changed", shell::Json::array({1, "two"}));
    shell.emit_all("protect://tick", false);

    const std::vector<PageHeard> to_main = {
        {"session://changed", record}, {"session://changed", 1},
        {"protect://tick", nullptr},   {"session://changed", shell::Json::array({1, "two"})},
        {"protect://tick", false},
    };
    const std::vector<PageHeard> to_cover = {
        {"protect://tick", nullptr},
        {"lock://attempt", "second"},
        {"protect://tick", false},
    };
    EXPECT_EQ(this->heard("main", to_main.size()), to_main);
    EXPECT_EQ(this->heard("cover-1-0", to_cover.size()), to_cover);
    // Nothing more arrives later.
    env.settle();
    EXPECT_EQ(env.heard("main").size(), to_main.size());
    EXPECT_EQ(env.heard("cover-1-0").size(), to_cover.size());
}

TYPED_TEST_P(ShellContract, HideAndShowChangeWhatTheWindowReports) {
    auto& env = this->env_;
    auto& shell = env.shell();
    auto hidden = this->window("main");
    hidden.visible = false;
    this->create(hidden);
    this->create(this->window("cover-1-0"));
    struct Step {
        const char* label;
        bool show;
    };
    for (const auto& [label, show] :
         {Step{"main", true}, Step{"cover-1-0", false}, Step{"main", false}, Step{"cover-1-0", true}}) {
        const auto done = show ? shell.show(label) : shell.hide(label);
        ASSERT_TRUE(done) << done.error();
        const auto state = shell.window_state(label);
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(state->visible, show) << label;
        EXPECT_TRUE(this->eventually([&] { return env.mapped(label) == show; }))
            << label << (show ? " comes on screen" : " leaves the screen");
    }
}

TYPED_TEST_P(ShellContract, AShownWindowComesOnScreenOnceItsPageHasDrawn) {
    auto& env = this->env_;
    this->create(this->window("main"));
    EXPECT_FALSE(env.mapped("main")) << "no page can have drawn yet";
    const auto state = env.shell().window_state("main");
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(state->visible) << "shown as far as the program is concerned";
    EXPECT_TRUE(this->eventually([&] { return env.mapped("main"); }));
}

TYPED_TEST_P(ShellContract, AWindowThatMapsAtOnceIsOnScreenOnItsColourBeforeItsPageDraws) {
    auto& env = this->env_;
    struct Case {
        const char* label;
        shell::Rgb colour;
    };
    for (const auto& [label, colour] :
         {Case{"cover-1-0", shell::Rgb{0xc0, 0x10, 0xa0}}, Case{"cover-1-1", shell::Rgb{0x10, 0x90, 0x30}}}) {
        auto spec = this->window(label);
        spec.url = env.page_without_background();
        spec.map_at_once = true;
        spec.background_until_drawn = colour;
        this->create(spec);
        EXPECT_TRUE(env.mapped(label)) << label << " is on screen as create_window returns";
        std::optional<shell::Rgb> shown;
        EXPECT_TRUE(this->eventually([&] {
            shown = env.colour_shown(label);
            return shown == colour;
        })) << label;
    }
    // Hidden and shown again, it comes back at once too.
    ASSERT_TRUE(env.shell().hide("cover-1-0"));
    ASSERT_TRUE(this->eventually([&] { return !env.mapped("cover-1-0"); }));
    ASSERT_TRUE(env.shell().show("cover-1-0"));
    EXPECT_TRUE(env.mapped("cover-1-0"));
}

TYPED_TEST_P(ShellContract, FocusBringsAWindowForwardAndTakesTheFocusFromTheOthers) {
    auto& env = this->env_;
    auto& shell = env.shell();
    for (const char* label : {"main", "cover-1-0"}) this->create(this->window(label));
    ASSERT_TRUE(this->eventually([&] { return env.mapped("main") && env.mapped("cover-1-0"); }));
    for (const char* focused : {"main", "cover-1-0", "main", "main"}) {
        const auto done = shell.focus(focused);
        ASSERT_TRUE(done) << done.error();
        const char* other = std::string_view(focused) == "main" ? "cover-1-0" : "main";
        EXPECT_TRUE(this->eventually([&] {
            const auto mine = shell.window_state(focused);
            const auto theirs = shell.window_state(other);
            return mine && mine->focused && theirs && !theirs->focused && env.top_window() == focused;
        })) << focused;
    }
}

TYPED_TEST_P(ShellContract, AlwaysOnTopIsSetAtCreationAndChangedLater) {
    auto& env = this->env_;
    auto& shell = env.shell();
    auto above = this->window("cover-1-0");
    above.always_on_top = true;
    this->create(above);
    this->create(this->window("main"));
    ASSERT_TRUE(this->eventually([&] { return env.mapped("main") && env.mapped("cover-1-0"); }));
    EXPECT_TRUE(this->eventually([&] { return env.always_on_top("cover-1-0"); }));
    EXPECT_FALSE(env.always_on_top("main"));
    struct Step {
        const char* label;
        bool on;
    };
    for (const auto& [label, on] : {Step{"main", true}, Step{"cover-1-0", false}, Step{"main", false}}) {
        const auto done = shell.set_always_on_top(label, on);
        ASSERT_TRUE(done) << done.error();
        EXPECT_TRUE(this->eventually([&] { return env.always_on_top(label) == on; })) << label << ' ' << on;
    }
}

TYPED_TEST_P(ShellContract, CloseAsksTheHandlerWhichMayRefuse) {
    auto& env = this->env_;
    auto& shell = env.shell();
    for (const char* label : {"main", "cover-1-0"}) this->create(this->window(label));
    std::vector<std::pair<shell::WindowEvent::Kind, std::string>> heard;
    env.on_window_event([&](const shell::WindowEvent& event) {
        using Kind = shell::WindowEvent::Kind;
        if (event.kind != Kind::close_requested && event.kind != Kind::destroyed)
            return shell::Verdict::proceed;
        heard.emplace_back(event.kind, event.label);
        const bool refuse = event.kind == Kind::close_requested && event.label == "main";
        return refuse ? shell::Verdict::prevent : shell::Verdict::proceed;
    });
    using Kind = shell::WindowEvent::Kind;
    ASSERT_TRUE(shell.close("main"));
    env.settle();
    EXPECT_TRUE(shell.has_window("main")) << "the handler refused";
    ASSERT_TRUE(shell.close("cover-1-0"));
    EXPECT_TRUE(this->eventually([&] { return !shell.has_window("cover-1-0"); }));
    // Destroy never asks.
    ASSERT_TRUE(shell.destroy("main"));
    EXPECT_TRUE(this->eventually([&] { return !shell.has_window("main"); }));
    EXPECT_EQ(heard, (std::vector<std::pair<Kind, std::string>>{{Kind::close_requested, "main"},
                                                                {Kind::close_requested, "cover-1-0"},
                                                                {Kind::destroyed, "cover-1-0"},
                                                                {Kind::destroyed, "main"}}));
}

TYPED_TEST_P(ShellContract, SetBoundsMovesAndResizesTheWindow) {
    auto& env = this->env_;
    auto& shell = env.shell();
    this->create(this->window("main"));
    ASSERT_TRUE(this->eventually([&] { return env.mapped("main"); }));
    struct Bounds {
        int x, y, width, height;
    };
    for (const auto& [x, y, width, height] : {Bounds{40, 60, 500, 350}, Bounds{200, 100, 320, 240}}) {
        ASSERT_TRUE(shell.set_bounds("main", x, y, width, height));
        EXPECT_TRUE(this->eventually([&, width = width, height = height] {
            const auto state = shell.window_state("main");
            return state && state->width == width && state->height == height;
        })) << width
            << 'x' << height;
    }
}

TYPED_TEST_P(ShellContract, ALockWindowIsOnScreenAtOnceOverItsWholeMonitorAboveTheOthers) {
    auto& env = this->env_;
    auto& shell = env.shell();
    const auto monitors = env.arrange_monitors(Arrangement::one);
    this->create(this->window("main"));
    ASSERT_TRUE(this->eventually([&] { return env.mapped("main"); }));
    // The lock screen's windows may be made with a fixed size or without.
    for (const bool resizable : {false, true}) {
        const std::string label = resizable ? "cover-2-0" : "cover-1-0";
        auto spec = this->lock_window(label, 0);
        spec.resizable = resizable;
        this->create(spec);
        EXPECT_TRUE(env.mapped(label)) << label << " is on screen as create_window returns";
        std::optional<shell::Rgb> shown;
        EXPECT_TRUE(this->eventually([&] {
            shown = env.colour_shown(label);
            return shown == this->kLockColour;
        })) << label;
        EXPECT_TRUE(this->eventually([&] { return this->covers(label, monitors[0]); })) << label;
        const Kept expected{.above = true,
                            .all_workspaces = true,
                            .skip_taskbar = true,
                            .skip_pager = true,
                            .fullscreen = true,
                            .offers_minimise = false};
        Kept kept;
        EXPECT_TRUE(this->eventually([&] {
            kept = env.kept(label);
            return kept == expected;
        })) << label
            << ": " << kept;
        EXPECT_TRUE(this->eventually([&] { return env.top_window() == label; })) << label;
        // A window made without these options keeps none of them.
        EXPECT_EQ(env.kept("main"), Kept{}) << "main";
        ASSERT_TRUE(shell.destroy(label));
    }
}

TYPED_TEST_P(ShellContract, AWindowMadeForAMonitorThatIsGoneIsFullScreenAllTheSame) {
    auto& env = this->env_;
    const auto monitors = env.arrange_monitors(Arrangement::one);
    const std::string label = "cover-1-" + std::to_string(monitors.size());
    this->create(this->lock_window(label, static_cast<int>(monitors.size())));
    EXPECT_TRUE(env.mapped(label));
    EXPECT_TRUE(this->eventually([&] {
        const auto state = env.shell().window_state(label);
        return state && state->fullscreen && env.kept(label).fullscreen;
    }));
}

TYPED_TEST_P(ShellContract, ALockWindowGoesFullScreenOnEachMonitorItIsPutOn) {
    if constexpr (!TypeParam::can_rearrange_monitors) {
        GTEST_SKIP()
            << "this environment cannot lay out the system's monitors (see its can_rearrange_monitors)";
    } else {
        auto& env = this->env_;
        const auto monitors = env.arrange_monitors(Arrangement::side_by_side);
        ASSERT_EQ(monitors.size(), 2u);
        this->create(this->lock_window("cover-1-1", 1));
        EXPECT_TRUE(this->eventually([&] { return this->covers("cover-1-1", monitors[1]); }));
        for (const int index : {0, 1}) {
            ASSERT_TRUE(env.shell().fullscreen_on_monitor("cover-1-1", index));
            EXPECT_TRUE(this->eventually([&] {
                return this->covers("cover-1-1", monitors[static_cast<std::size_t>(index)]);
            })) << index;
        }
    }
}

TYPED_TEST_P(ShellContract, MinimisingAWindowIsReportedAsAResizeAndRestoringItToo) {
    auto& env = this->env_;
    auto& shell = env.shell();
    env.arrange_monitors(Arrangement::one);
    std::vector<std::pair<std::string, bool>> heard;  // label, minimised
    env.on_window_event([&](const shell::WindowEvent& event) {
        if (event.kind == shell::WindowEvent::Kind::resized) heard.emplace_back(event.label, event.minimized);
        return shell::Verdict::proceed;
    });
    const auto minimised = [&](const std::string& label) {
        const auto state = shell.window_state(label);
        return state && state->minimized;
    };
    const auto reported = [&](const std::string& label, bool minimized) {
        return !heard.empty() && heard.back() == std::pair{label, minimized};
    };
    // One that offers minimising and one that does not, which a user may minimise all the same.
    for (const auto& spec : {this->window("main"), this->lock_window("cover-1-0", 0)}) {
        const std::string& label = spec.label;
        this->create(spec);
        ASSERT_TRUE(this->eventually([&] { return env.mapped(label); })) << label;
        env.settle();
        env.minimise(label);
        EXPECT_TRUE(this->eventually([&] { return reported(label, true) && minimised(label); })) << label;
        ASSERT_TRUE(shell.unminimize(label));
        EXPECT_TRUE(this->eventually([&] { return reported(label, false) && !minimised(label); })) << label;
    }
}

TYPED_TEST_P(ShellContract, FullscreenOnMonitorCoversThatMonitorAndRefusesAnIndexOutsideTheMonitors) {
    auto& env = this->env_;
    auto& shell = env.shell();
    const auto monitors = env.arrange_monitors(Arrangement::one);
    this->create(this->window("main"));
    ASSERT_TRUE(this->eventually([&] { return env.mapped("main"); }));
    for (const int index : {-1, static_cast<int>(monitors.size()), INT_MAX, INT_MIN}) {
        const auto refused = shell.fullscreen_on_monitor("main", index);
        ASSERT_FALSE(refused) << index;
        EXPECT_FALSE(refused.error().empty()) << index;
        EXPECT_LE(refused.error().size(), 200u) << index << ": a short text";
    }
    env.settle();
    const auto state = shell.window_state("main");
    ASSERT_TRUE(state) << state.error();
    EXPECT_FALSE(state->fullscreen) << "a refused call changes nothing";
    ASSERT_TRUE(shell.fullscreen_on_monitor("main", 0));
    EXPECT_TRUE(this->eventually([&] { return this->covers("main", monitors[0]); }));
}

TYPED_TEST_P(ShellContract, TheMonitorsAreThoseOfTheSystem) {
    const auto expected = this->env_.arrange_monitors(Arrangement::one);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(this->env_.monitors().monitors(), expected);
}

TYPED_TEST_P(ShellContract, TheMonitorsFollowTheSystemInItsOrder) {
    if constexpr (!TypeParam::can_rearrange_monitors) {
        GTEST_SKIP()
            << "this environment cannot lay out the system's monitors (see its can_rearrange_monitors)";
    } else {
        auto& env = this->env_;
        for (const auto arrangement : {Arrangement::side_by_side, Arrangement::one}) {
            const auto expected = env.arrange_monitors(arrangement);
            ASSERT_EQ(expected.size(), arrangement == Arrangement::one ? 1u : 2u);
            std::vector<shell::Monitor> now;
            EXPECT_TRUE(this->eventually([&] {
                now = env.monitors().monitors();
                return now == expected;
            })) << now.size()
                << " monitors";
        }
    }
}

TYPED_TEST_P(ShellContract, TheCursorIsWhereThePointerIsOnEachMonitor) {
    auto& env = this->env_;
    std::vector<Arrangement> arrangements{Arrangement::one};
    if constexpr (TypeParam::can_rearrange_monitors) arrangements.push_back(Arrangement::side_by_side);
    for (const auto arrangement : arrangements) {
        const auto monitors = env.arrange_monitors(arrangement);
        ASSERT_TRUE(this->eventually([&] { return env.monitors().monitors() == monitors; }));
        for (const auto& monitor : monitors) {
            // Whole pixels away from the monitor's origin, so that a position in logical pixels
            // would show.
            const shell::CursorPoint at{static_cast<double>(monitor.x) + monitor.width * 2 / 3,
                                        static_cast<double>(monitor.y) + monitor.height * 3 / 4};
            env.point_at(at);
            std::optional<shell::CursorPoint> now;
            EXPECT_TRUE(this->eventually([&] {
                now = env.monitors().cursor();
                return now == at;
            })) << "pointer at "
                << at.x << ',' << at.y << "; cursor "
                << (now ? std::to_string(now->x) + ',' + std::to_string(now->y) : std::string("none"));
        }
    }
}

TYPED_TEST_P(ShellContract, TheOpenerHandsAddressesAndPathsToTheirHandlersWithoutWaiting) {
    auto& env = this->env_;
    const std::string address = "https://kelvaris.org/support?from=contract&n=1";
    const std::filesystem::path file = env.file_to_open();
    for (const std::string& target : {address, file.string()}) {
        const auto opened = env.opener().open(target);
        ASSERT_TRUE(opened) << target << ": " << opened.error();
    }
    std::vector<std::string> received;
    EXPECT_TRUE(this->eventually([&] {
        received = env.opened();
        return received.size() >= 2;
    }));
    std::sort(received.begin(), received.end());
    std::vector<std::string> expected{address, file.string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(received, expected);
}

TYPED_TEST_P(ShellContract, TheOpenerFailsWithATextWhenNoHandlerAcceptsTheTarget) {
    auto& env = this->env_;
    const auto refused = env.opener().open(env.target_without_handler());
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
    env.settle();
    EXPECT_TRUE(env.opened().empty());
}

TYPED_TEST_P(ShellContract, FilesDroppedOnTheMainWindowReachItsPageAndNoOtherWindowTakesADrop) {
    auto& env = this->env_;
    auto& shell = env.shell();
    auto main = this->window("main");
    main.x = 40;
    main.y = 40;
    this->create(main);
    auto cover = this->window("cover-1-0");
    cover.x = 600;
    cover.y = 40;
    this->create(cover);
    ASSERT_TRUE(this->eventually([&] { return env.mapped("main") && env.mapped("cover-1-0"); }));
    env.listen("main");
    env.listen("cover-1-0");

    // What a file manager offers, with a web address and another computer's file among the files.
    const std::string list =
        "file:///home/ana/My%20Photos/beach.jpg\r\n"
        "https://example.org/page.html\r\n"
        "# a comment\r\n"
        "file://elsewhere.example/home/ana/far.txt\r\n"
        "file:///home/ana/two%0Alines.txt\r\n";
    EXPECT_TRUE(env.drop_files("main", list));
    const PageHeard dropped{std::string(shell::kDropEvent),
                            {{"paths", {"/home/ana/My Photos/beach.jpg", "/home/ana/two\nlines.txt"}}}};
    EXPECT_EQ(this->heard("main", 1), std::vector<PageHeard>{dropped});

    // A cover takes no drop, and neither page hears of it.
    EXPECT_FALSE(env.drop_files("cover-1-0", "file:///home/ana/other.txt\r\n"));
    // The page is still the program's own: an event sent now reaches the page that heard the drop.
    shell.emit_all("protect://tick", 1);
    const std::vector<PageHeard> to_main{dropped, {"protect://tick", 1}};
    EXPECT_EQ(this->heard("main", 2), to_main);
    EXPECT_EQ(this->heard("cover-1-0", 1), (std::vector<PageHeard>{{"protect://tick", 1}}));
    env.settle();
    EXPECT_EQ(env.heard("main"), to_main);
}

REGISTER_TYPED_TEST_SUITE_P(
    ShellContract, AWindowIsKnownByItsLabelUntilItIsDestroyed, ALabelInUseIsRefusedAndTheOpenWindowStays,
    EveryOperationOnALabelWithoutAWindowFailsWithAText, AnyThreadMayCallAndTheWorkHappensOnTheMainThread,
    PostedWorkRunsOnTheMainThreadInTheOrderPosted, ExitEndsTheLoopWithItsCodeFromAnyThreadAndPostRefusesAfter,
    EventsReachTheirWindowsInTheOrderSentFromAnyThread, HideAndShowChangeWhatTheWindowReports,
    AShownWindowComesOnScreenOnceItsPageHasDrawn,
    AWindowThatMapsAtOnceIsOnScreenOnItsColourBeforeItsPageDraws,
    FocusBringsAWindowForwardAndTakesTheFocusFromTheOthers, AlwaysOnTopIsSetAtCreationAndChangedLater,
    CloseAsksTheHandlerWhichMayRefuse, SetBoundsMovesAndResizesTheWindow,
    ALockWindowIsOnScreenAtOnceOverItsWholeMonitorAboveTheOthers,
    AWindowMadeForAMonitorThatIsGoneIsFullScreenAllTheSame, ALockWindowGoesFullScreenOnEachMonitorItIsPutOn,
    MinimisingAWindowIsReportedAsAResizeAndRestoringItToo,
    FullscreenOnMonitorCoversThatMonitorAndRefusesAnIndexOutsideTheMonitors, TheMonitorsAreThoseOfTheSystem,
    TheMonitorsFollowTheSystemInItsOrder, TheCursorIsWhereThePointerIsOnEachMonitor,
    TheOpenerHandsAddressesAndPathsToTheirHandlersWithoutWaiting,
    TheOpenerFailsWithATextWhenNoHandlerAcceptsTheTarget,
    FilesDroppedOnTheMainWindowReachItsPageAndNoOtherWindowTakesADrop);

}  // namespace kelvaris::contract
