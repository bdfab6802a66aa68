#include "app/main_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "support/fake_core.hpp"
#include "support/fake_monitors.hpp"

namespace kelvaris::app {
namespace {

using shell::Monitor;
using testing::FakeShell;

// Non-finite sizes, which the writer must turn into null and which placement must reject.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(WindowGeomFile, IsReadLeniently) {
    struct Case {
        std::string_view text;
        std::optional<WindowGeom> geom;
    };
    // Both an object with named keys and a bare array of four or five items are accepted, and key
    // order and unknown keys do not matter. The rejected rows are: a missing key, a fractional or
    // quoted coordinate, an x past the 32-bit range such as 3000000000, a null size, a non-boolean
    // maximized, a duplicated key, trailing or truncated text, and empty or null input.
    const Case cases[] = {
        {R"({"x":10,"y":-20,"width":1000.0,"height":680.5,"maximized":true})",
         WindowGeom{10, -20, 1000, 680.5, true}},
        {R"({"x":10,"y":20,"width":1000,"height":680})", WindowGeom{10, 20, 1000, 680, false}},
        {R"({"height":680,"width":1000,"y":20,"x":10,"other":[1]})", WindowGeom{10, 20, 1000, 680, false}},
        {R"([10,20,1000,680])", WindowGeom{10, 20, 1000, 680, false}},
        {R"([10,20,1000.5,680,true])", WindowGeom{10, 20, 1000.5, 680, true}},
        {R"([10,20,1000])", std::nullopt},
        {R"([10,20,1000,680,true,1])", std::nullopt},
        {R"({"x":10,"width":1000,"height":680})", std::nullopt},
        {R"({"x":10.5,"y":20,"width":1000,"height":680})", std::nullopt},
        {R"({"x":"10","y":20,"width":1000,"height":680})", std::nullopt},
        {R"({"x":3000000000,"y":20,"width":1000,"height":680})", std::nullopt},
        {R"({"x":10,"y":20,"width":null,"height":680})", std::nullopt},
        {R"({"x":10,"y":20,"width":1000,"height":680,"maximized":1})", std::nullopt},
        {R"({"x":10,"x":11,"y":20,"width":1000,"height":680})", std::nullopt},
        {R"({"x":10,"y":20,"width":1000,"height":680} x)", std::nullopt},
        {R"({"x":10,)", std::nullopt},
        {"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& [text, geom] : cases) EXPECT_EQ(parse_window_geom(text), geom) << text;
}

TEST(WindowGeomFile, IsWrittenIndentedWithFractionsAndNullForNonFinite) {
    // Coordinates are written as integers and sizes always with a fraction, so 1000 becomes
    // 1000.0. The output is indented by two spaces and has no trailing newline.
    EXPECT_EQ(write_window_geom({10, -20, 1000, 680.5, true}),
              "{\n  \"x\": 10,\n  \"y\": -20,\n  \"width\": 1000.0,\n  \"height\": 680.5,\n  \"maximized\": "
              "true\n}");
    // NaN and infinity have no JSON form, so each is written as null, which the parser refuses in
    // turn.
    EXPECT_EQ(
        write_window_geom({0, 0, kNaN, kInf, false}),
        "{\n  \"x\": 0,\n  \"y\": 0,\n  \"width\": null,\n  \"height\": null,\n  \"maximized\": false\n}");
    const WindowGeom geom{-1920, 7, 1234, 777, false};
    // A record with a negative x, on a monitor left of the primary, survives a write and a parse
    // unchanged.
    EXPECT_EQ(parse_window_geom(write_window_geom(geom)), geom);
}

class WindowGeomRead : public testing::TempDirTest {};

TEST_F(WindowGeomRead, AMissingOrUnreadableFileIsNoRecord) {
    EXPECT_EQ(read_window_geom(dir_ / "window.json"), std::nullopt);
    // A directory under the record's name cannot be read as a file, so it is treated like no
    // record.
    std::filesystem::create_directory(dir_ / "folder.json");
    EXPECT_EQ(read_window_geom(dir_ / "folder.json"), std::nullopt);
    testing::write_file(dir_ / "window.json", R"({"x":1,"y":2,"width":900,"height":650})");
    EXPECT_EQ(read_window_geom(dir_ / "window.json"), (WindowGeom{1, 2, 900, 650, false}));
}

// Physical pixels, as the system lists them.
constexpr Monitor kFullHd{0, 0, 1920, 1080, 1.0, true};

// One row of the placement table; what is streamed with each failed expectation to name the row.
struct PlacementCase {
    const char* what;
    std::optional<WindowGeom> saved;
    std::vector<Monitor> monitors;
    MainPlacement expected;
};

// Expected result when no usable saved place exists: no position, so the window is centred and
// never maximised. The minimums default to 860 by 600.
MainPlacement centred(double width, double height, double min_width = 860, double min_height = 600,
                      double scale = 1.0) {
    return {width, height, min_width, min_height, std::nullopt, scale, false};
}

// Expected result at a given position; the position is in physical pixels, while width and height
// are logical.
MainPlacement at(std::int32_t x, std::int32_t y, double width, double height, double min_width = 860,
                 double min_height = 600, double scale = 1.0, bool maximized = false) {
    return {width, height, min_width, min_height, std::pair{x, y}, scale, maximized};
}

// A top edge up to 12 pixels above a monitor is pulled down to 0, and 13 makes the record
// unusable. An unusable record falls back to centring and drops maximised: a zero, negative or
// non-finite size, no monitor holding its corner, or a position at the int32 limit. With no
// primary monitor, the first one listed is used.
TEST(MainWindowPlacement, FollowsTheSavedRecordAndTheMonitors) {
    const Monitor small{0, 0, 1280, 720, 1.0, true};
    const Monitor tiny{2000, 0, 800, 500, 1.0, false};
    const Monitor right{1920, 0, 1920, 1080, 1.0, false};
    const Monitor hidpi{0, 0, 3840, 2160, 2.0, true};
    // With nothing saved, 1000 by 680 is shrunk to the monitor less 48: 1280x720 gives 1000 by
    // 672, and 800x500 gives 752 by 452 with the minimums lowered to match. A saved window past
    // the edges is pushed back inside: 1500 + 1000 passes 1920, so x becomes 920, and 900 + 680
    // passes 1080, so y becomes 400. At scale 2, a logical width of 1200 takes 2400 physical
    // pixels, so x = 3000 moves to 3840 - 2400 = 1440.
    const PlacementCase cases[] = {
        {"nothing saved", std::nullopt, {kFullHd}, centred(1000, 680)},
        {"nothing saved, small primary", std::nullopt, {small}, centred(1000, 672)},
        {"nothing saved, tiny primary",
         std::nullopt,
         {Monitor{0, 0, 800, 500, 1.0, true}},
         centred(752, 452, 752, 452)},
        {"saved on the monitor", WindowGeom{100, 50, 1200, 800, false}, {kFullHd}, at(100, 50, 1200, 800)},
        {"saved maximised",
         WindowGeom{100, 50, 1200, 800, true},
         {kFullHd},
         at(100, 50, 1200, 800, 860, 600, 1.0, true)},
        {"saved bigger than the monitor",
         WindowGeom{0, 0, 3000, 2000, false},
         {kFullHd},
         at(0, 0, 1920, 1080)},
        {"saved smaller than the minimum", WindowGeom{0, 0, 300, 200, false}, {kFullHd}, at(0, 0, 860, 600)},
        {"reaching past the right and bottom edges",
         WindowGeom{1500, 900, 1000, 680, false},
         {kFullHd},
         at(920, 400, 1000, 680)},
        {"top edge 12 pixels above the monitor",
         WindowGeom{100, -12, 1000, 680, false},
         {kFullHd},
         at(100, 0, 1000, 680)},
        {"top edge 13 pixels above the monitor",
         WindowGeom{100, -13, 1000, 680, false},
         {kFullHd},
         centred(1000, 680)},
        {"corner off every monitor",
         WindowGeom{5000, 5000, 1900, 1070, true},
         {kFullHd},
         centred(1872, 1032)},
        {"on the second monitor",
         WindowGeom{2000, 100, 1000, 680, false},
         {kFullHd, right},
         at(2000, 100, 1000, 680)},
        {"monitor of 1280 x 720", WindowGeom{10, 10, 1000, 700, false}, {small}, at(10, 10, 1000, 700)},
        {"monitor of 800 x 500",
         WindowGeom{2010, 10, 1000, 700, false},
         {kFullHd, tiny},
         at(2000, 0, 800, 500, 800, 500)},
        {"scale 2", WindowGeom{100, 100, 1200, 800, false}, {hidpi}, at(100, 100, 1200, 800, 860, 600, 2.0)},
        {"scale 2, past the right edge",
         WindowGeom{3000, 100, 1200, 800, false},
         {hidpi},
         at(1440, 100, 1200, 800, 860, 600, 2.0)},
        {"no primary: the first listed",
         std::nullopt,
         {Monitor{0, 0, 1280, 720, 1.0, false}, Monitor{1280, 0, 1920, 1080, 1.0, false}},
         centred(1000, 672)},
        {"zero width", WindowGeom{0, 0, 0, 680, false}, {kFullHd}, centred(1000, 680)},
        {"negative height", WindowGeom{0, 0, 1000, -1, false}, {kFullHd}, centred(1000, 680)},
        {"not finite", WindowGeom{0, 0, kNaN, 680, false}, {kFullHd}, centred(1000, 680)},
        {"infinite", WindowGeom{0, 0, 1000, kInf, false}, {kFullHd}, centred(1000, 680)},
        {"no monitors", WindowGeom{0, 0, 1200, 800, true}, {}, centred(1000, 680)},
        {"saved at the far end of the range",
         WindowGeom{2147483647, 2147483647, 1000, 680, false},
         {kFullHd},
         centred(1000, 680)},
    };
    // Fields are compared one at a time, so a failure names the field as well as the row.
    for (const auto& [what, saved, monitors, expected] : cases) {
        const auto placed = place_main_window(saved, monitors);
        EXPECT_EQ(placed.width, expected.width) << what;
        EXPECT_EQ(placed.height, expected.height) << what;
        EXPECT_EQ(placed.min_width, expected.min_width) << what;
        EXPECT_EQ(placed.min_height, expected.min_height) << what;
        EXPECT_EQ(placed.position, expected.position) << what;
        EXPECT_EQ(placed.scale, expected.scale) << what;
        EXPECT_EQ(placed.maximized, expected.maximized) << what;
    }
}

// Fixture with a fake Core in the temp folder, one Full HD monitor, and the MainWindow under test.
// core_ is built from fakes_ and dir_, and members initialise in declaration order, so fakes_ must
// stay declared before core_.
class MainWindowTest : public testing::TempDirTest {
  protected:
    std::shared_ptr<FakeShell> shell() { return fakes_.shell; }
    std::filesystem::path geom_file() { return core_->data_dir / "window.json"; }
    std::vector<FakeShell::Emitted> shown_events() {
        std::vector<FakeShell::Emitted> found;
        for (const auto& event : shell()->events()) {
            if (event.event == kMainShownEvent) found.push_back(event);
        }
        return found;
    }
    // Makes the fake window visible and focused at 30,40 with a size of 1100 by 700, and marks
    // Core's page as focused. The shown report and the saver read this state.
    void show_focused() {
        shell::WindowState state;
        state.visible = true;
        state.focused = true;
        state.x = 30;
        state.y = 40;
        state.width = 1100;
        state.height = 700;
        shell()->set_state(kMainLabel, state);
        core_->page.main_focused = true;
    }

    testing::FakeServices fakes_;
    std::shared_ptr<core::Core> core_ = testing::make_fake_core(fakes_, dir_);
    std::shared_ptr<testing::FakeMonitors> monitors_ =
        std::make_shared<testing::FakeMonitors>(std::vector{kFullHd});
    MainWindow main_window_{monitors_};
};

TEST_F(MainWindowTest, OpensHiddenOnThePageWithTheSavedPlaceThenShowsWhenAsked) {
    // Saved maximised at 100,50 with a size of 1200 by 800, which fits the Full HD monitor, so the
    // spec takes the record as it is.
    testing::write_file(geom_file(), R"({"x":100,"y":50,"width":1200,"height":800,"maximized":true})");
    ASSERT_TRUE(main_window_.create(core_, true));

    const auto window = shell()->window(kMainLabel);
    ASSERT_TRUE(window);
    const auto& spec = window->spec;
    EXPECT_EQ(spec.url, "index.html");
    EXPECT_EQ(spec.title, "Kelvaris");
    EXPECT_FALSE(spec.visible);  // built hidden, shown once placed
    EXPECT_EQ(spec.x, 100);
    EXPECT_EQ(spec.y, 50);
    EXPECT_EQ(spec.width, 1200);
    EXPECT_EQ(spec.height, 800);
    EXPECT_EQ(spec.min_width, 860);
    EXPECT_EQ(spec.min_height, 600);
    EXPECT_TRUE(spec.maximized);
    EXPECT_TRUE(spec.camera);
    // The window is created hidden with its place already in the spec, then shown and focused
    // because create was asked to show it.
    EXPECT_EQ(shell()->calls(), (std::vector<std::string>{"create_window main", "show main", "focus main"}));
    EXPECT_TRUE(core_->page.main_shown_wanted);
}

TEST_F(MainWindowTest, WithoutASavedPlaceItIsCentred) {
    ASSERT_TRUE(main_window_.create(core_, true));
    const auto spec = shell()->window(kMainLabel)->spec;
    EXPECT_EQ(spec.x, std::nullopt);
    EXPECT_EQ(spec.width, 1000);
    EXPECT_EQ(spec.height, 680);
    EXPECT_FALSE(spec.maximized);
}

TEST_F(MainWindowTest, CreatedHiddenItReportsNotShownAtOnce) {
    ASSERT_TRUE(main_window_.create(core_, false));
    EXPECT_EQ(shell()->calls(), std::vector<std::string>{"create_window main"});
    EXPECT_FALSE(core_->page.main_shown_wanted);
    // Not showing reports false at once, broadcast with no target window.
    EXPECT_EQ(shown_events(), (std::vector<FakeShell::Emitted>{{std::nullopt, "main://shown", false}}));
}

TEST_F(MainWindowTest, AFailedBuildIsReturned) {
    shell()->fail("create_window");
    EXPECT_FALSE(main_window_.create(core_, true));
}

TEST_F(MainWindowTest, ShownMeansFocusedWantedVisibleAndNotMinimised) {
    ASSERT_TRUE(main_window_.create(core_, true));
    // Pumping runs whatever was posted to the fake shell's main thread.
    shell()->pump();
    EXPECT_TRUE(shown_events().empty());  // not focused yet: nothing changed

    show_focused();
    // Called twice, the report goes out once, because a refresh emits only when the shown state
    // changes.
    refresh_main_shown(*core_);
    refresh_main_shown(*core_);
    EXPECT_EQ(shown_events(), (std::vector<FakeShell::Emitted>{{std::nullopt, "main://shown", true}}));

    auto state = *shell()->window_state(kMainLabel);
    state.minimized = true;
    shell()->set_state(kMainLabel, state);
    // Minimised counts as not shown, even while the window is visible and focused.
    EXPECT_FALSE(main_window_shown(*core_));
    refresh_main_shown(*core_);
    EXPECT_EQ(shown_events().back().payload, false);

    // A window whose state cannot be read counts as not shown.
    state.minimized = false;
    shell()->set_state(kMainLabel, state);
    EXPECT_TRUE(main_window_shown(*core_));
    shell()->fail("window_state");
    EXPECT_FALSE(main_window_shown(*core_));
}

TEST_F(MainWindowTest, HidingReportsFalseAtOnceEvenWhenAlreadyReported) {
    ASSERT_TRUE(main_window_.create(core_, true));
    show_focused();
    // Hiding also clears the focus and the wish to be shown, and reports false itself.
    hide_main_window(core_);
    EXPECT_FALSE(shell()->window(kMainLabel)->state.visible);
    EXPECT_FALSE(core_->page.main_focused);
    EXPECT_FALSE(core_->page.main_shown_wanted);
    // set_main_shown emits even when the value matches the last report, so two false events are
    // expected.
    set_main_shown(core_, false);
    EXPECT_EQ(shown_events(), (std::vector<FakeShell::Emitted>{{std::nullopt, "main://shown", false},
                                                               {std::nullopt, "main://shown", false}}));
}

TEST_F(MainWindowTest, ShowingBringsTheWindowBackOrMakesIt) {
    // No window exists yet, so showing creates it and then shows and focuses it.
    show_main_window(core_, main_window_);
    EXPECT_EQ(shell()->calls(), (std::vector<std::string>{"create_window main", "show main", "focus main"}));

    hide_main_window(core_);
    // The second show reuses the existing window and unminimizes it first, so a minimised window
    // is restored too.
    show_main_window(core_, main_window_);
    const auto calls = shell()->calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
    EXPECT_TRUE(shell()->window(kMainLabel)->state.visible);
    EXPECT_TRUE(core_->page.main_shown_wanted);
}

TEST_F(MainWindowTest, WhatIsSavedAfterMovesAndResizes) {
    ASSERT_TRUE(main_window_.create(core_, true));
    shell::WindowState state;
    state.visible = true;
    state.x = 10;
    state.y = 20;
    state.width = 900;
    state.height = 700;
    state.scale = 2;
    shell()->set_state(kMainLabel, state);
    // Position in physical pixels, size in logical ones.
    EXPECT_EQ(geometry_to_save(*shell(), std::nullopt), (WindowGeom{20, 40, 900, 700, false}));
    // The state matches the last saved record, so nothing needs writing.
    EXPECT_EQ(geometry_to_save(*shell(), WindowGeom{20, 40, 900, 700, false}), std::nullopt);

    // Maximising keeps the saved normal place and size.
    state.maximized = true;
    shell()->set_state(kMainLabel, state);
    // While maximised, the last saved normal place and size are kept and only the flag turns on.
    // With nothing saved, the current state is used.
    EXPECT_EQ(geometry_to_save(*shell(), WindowGeom{1, 2, 1000, 680, false}),
              (WindowGeom{1, 2, 1000, 680, true}));
    EXPECT_EQ(geometry_to_save(*shell(), std::nullopt), (WindowGeom{20, 40, 900, 700, true}));

    // A minimised, fullscreen or hidden window yields no record, whatever was saved. The unary
    // plus turns each lambda into a plain function pointer, so all three share one element type.
    for (const auto change : {+[](shell::WindowState& s) { s.minimized = true; },
                              +[](shell::WindowState& s) { s.fullscreen = true; },
                              +[](shell::WindowState& s) { s.visible = false; }}) {
        auto changed = state;
        change(changed);
        shell()->set_state(kMainLabel, changed);
        EXPECT_EQ(geometry_to_save(*shell(), WindowGeom{1, 2, 1000, 680, false}), std::nullopt);
    }
    shell()->fail("window_state");
    EXPECT_EQ(geometry_to_save(*shell(), std::nullopt), std::nullopt);
}

TEST_F(MainWindowTest, TheGeometryIsWrittenOnceTheMovesSettle) {
    ASSERT_TRUE(main_window_.create(core_, true));
    show_focused();
    // Five quick moves should lead to a single write once they settle.
    for (int move = 0; move < 5; ++move) main_window_.moved_or_resized();
    // The saver asks the window from its own thread; the fake answers on any thread.
    std::optional<WindowGeom> written;
    // Polls for the file up to 100 times at 50 ms, five seconds in all.
    for (int tries = 0; tries < 100 && !written; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        written = read_window_geom(geom_file());
    }
    // The record follows the state set by show_focused.
    EXPECT_EQ(written, (WindowGeom{30, 40, 1100, 700, false}));
}

}  // namespace
}  // namespace kelvaris::app
