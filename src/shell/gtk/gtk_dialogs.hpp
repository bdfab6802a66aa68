// Inside the GTK backend: the system's file dialogs (GtkFileChooserNative, which goes through the
// desktop portal where one runs and shows GTK's own dialog otherwise) and message boxes. A call
// comes from a worker thread, opens its dialog on the main loop and waits there for the answer.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "shell/dialogs.hpp"

namespace kelvaris::shell::gtk {

// How the dialogs reach the main loop they run on.
struct DialogHost {
    // Queues the work on the main loop; false when the loop has ended and it will never run.
    std::function<bool(std::function<void()>)> post;
    // True on the thread that runs the main loop.
    std::function<bool()> on_main_thread;
    // True once the main loop has ended: a dialog still open then is never answered.
    std::function<bool()> ended;
    // On the main thread: the toplevel of the window with this label, or null.
    std::function<GtkWindow*(std::string_view label)> window;
};

// Each call blocks until the user answers, or fails at once on the main thread (it would wait for
// itself); a dialog open when the main loop ends fails its caller.
std::shared_ptr<Dialogs> make_dialogs(DialogHost host);

// The path of a chosen location; an error text when it is not a file on this computer (a URI
// without a local path).
Expected<std::filesystem::path, std::string> local_path(GFile* file);

// The glob a filter of GTK 3 matches for an extension, in any letter case: "txt" gives
// "*.[tT][xX][tT]".
std::string extension_pattern(std::string_view extension);

}  // namespace kelvaris::shell::gtk
