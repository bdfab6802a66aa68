// The main window: its place and size remembered in "window.json", placed on the monitors of
// the moment, and its "shown" state, which the page and the face checks rely on: whether the
// window is really in front of the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.hpp"
#include "core/core.hpp"
#include "protect/protect.hpp"
#include "shell/monitors.hpp"
#include "shell/shell.hpp"

namespace kelvaris::app {

inline constexpr std::string_view kWindowGeomFileName = "window.json";

// The record of "window.json".
struct WindowGeom {
    std::int32_t x = 0;  // outer left edge, physical pixels
    std::int32_t y = 0;  // outer top edge, physical pixels
    double width = 0;    // client area, logical pixels
    double height = 0;
    bool maximized = false;

    bool operator==(const WindowGeom&) const = default;
};

// Lenient: x, y, width and height must be there; maximized may be missing; other keys are
// ignored; an array of the values in the same order is accepted. Anything else is no record.
std::optional<WindowGeom> parse_window_geom(std::string_view text);
std::optional<WindowGeom> read_window_geom(const std::filesystem::path& path);
// Indented by two spaces, keys in the record's order; sizes always with a fraction ("1000.0"),
// a size that is not finite as null.
std::string write_window_geom(const WindowGeom& geom);

// Where and how big the main window opens.
struct MainPlacement {
    double width = 1000;  // client size, logical pixels
    double height = 680;
    double min_width = 860;
    double min_height = 600;
    std::optional<std::pair<std::int32_t, std::int32_t>> position;  // physical; none: centred
    double scale = 1.0;                                             // of the monitor the position is on
    bool maximized = false;
};

MainPlacement place_main_window(const std::optional<WindowGeom>& saved,
                                std::span<const shell::Monitor> monitors);

// After moves and resizes have settled: the window's current geometry as "window.json" should
// hold it, or none when nothing is to be saved (hidden, minimised or full screen, a failed
// query, or the same as the saved record). A maximised window keeps the saved normal geometry.
std::optional<WindowGeom> geometry_to_save(shell::Shell& shell, const std::optional<WindowGeom>& saved);

// The main window of the running program, and the thread that remembers its geometry.
class MainWindow {
  public:
    explicit MainWindow(std::shared_ptr<shell::Monitors> monitors);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Builds window "main" on index.html, placed from "window.json", hidden unless `visible`;
    // records the intention with set_main_shown and starts remembering the geometry.
    Expected<void, std::string> create(const std::shared_ptr<core::Core>& core, bool visible);

    // Window "main" moved or was resized: the geometry is saved 500 ms after the last of these.
    void moved_or_resized();
    // Window "main" is gone: its geometry is no longer followed.
    void destroyed();

    // Carries the moves and resizes to the thread that saves the geometry.
    struct Channel;

  private:
    std::shared_ptr<shell::Monitors> monitors_;
    std::mutex mutex_;
    std::shared_ptr<Channel> channel_;
};

using protect::emit_bool_event;
using protect::emit_main_shown;
using protect::hide_main_window;
using protect::kMainLabel;
using protect::kMainShownEvent;
using protect::main_window_shown;
using protect::post_refresh_main_shown;
using protect::refresh_main_shown;
using protect::set_main_shown;

// Creates window "main" when there is none; otherwise restores, shows and focuses it, and pings
// its page when it had been hidden.
void show_main_window(const std::shared_ptr<core::Core>& core, MainWindow& main_window);

}  // namespace kelvaris::app
