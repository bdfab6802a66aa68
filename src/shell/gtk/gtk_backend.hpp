// The window shell on GTK 3 and WebKitGTK: real windows, one web view each, the embedded front
// end on the "kelvaris" scheme, the page bridge, and the main loop. This header is all the
// rest of the program sees of it; no GTK, WebKit or GLib type crosses it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/autostart.hpp"
#include "shell/builder.hpp"
#include "shell/dialogs.hpp"
#include "shell/hotkey.hpp"
#include "shell/monitors.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray.hpp"

namespace kelvaris::shell::gtk {

struct Options {
    std::vector<std::string> argv;  // the program's command line, for the toolkit and for a restart
    Context context;                // product name, version, identifier
    // Already decided to be the one instance: later starts are handed to the single-instance
    // plug-in's handler. None: no hand-overs.
    std::shared_ptr<SingleInstance> single_instance;
    std::filesystem::path models_dir;  // the resource folder "models"; served confined to it
    // Where the web engine keeps the pages' storage and its cache; empty: kept in memory only.
    std::filesystem::path web_data_dir;
    std::filesystem::path web_cache_dir;
    // The start-at-login entry the main page switches ("shell:autostart"); none: the page's
    // switch fails.
    std::shared_ptr<Autostart> autostart;
#ifdef KELVARIS_TEST_HOOKS
    // For the real-window test only, and only in a build with the test hooks: when set, each time
    // the main window's page has loaded, a fixed self-check runs in it (the page's self-test, a
    // command through the bridge, a forged call) and its report is appended here as one line of
    // JSON. The sentinel's page gets a check of its timers' rhythm, reported the same way.
    std::filesystem::path probe_report;
    // With a report, 0 or more: after the main window's check, a camera check runs there too: the
    // page opens the camera and captures as for a face check, reporting what it measured. Above 0,
    // it first times the models' first detections and this many rounds of each model set.
    int probe_camera_rounds = -1;
    // For the end-to-end journeys: when set, the file is made empty at the start, and each
    // SIGUSR2 appends what every window's page shows there, one line of JSON a window from the
    // program and one from its page once it answers, for a failed run to keep beside its
    // screenshot.
    std::filesystem::path state_report;
#endif
};

struct Backend {
    std::unique_ptr<Builder> builder;
    // Answers once the application is built; before, and without a display, it lists nothing.
    std::shared_ptr<Monitors> monitors;
    // Usable once the application is built (from the setup hook on).
    std::shared_ptr<Tray> tray;
    std::shared_ptr<Hotkey> hotkey;
    // The file dialogs and message boxes, for callers off the main thread, once the application
    // is built; the main page's file picker ("shell:pick") uses them too.
    std::shared_ptr<Dialogs> dialogs;
};

Backend make_backend(Options options);

// The pages are drawn on the processor (see the web engine's settings); this keeps the engine from
// setting up its graphics-card renderer in this process as well, which would load a GL driver and
// start its threads for nothing. Call it first thing in main, before any thread starts: it sets
// an environment variable the engine reads (one the user set stands).
void prefer_software_rendering();

}  // namespace kelvaris::shell::gtk
