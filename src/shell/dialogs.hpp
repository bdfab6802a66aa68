// The system's file dialogs and message boxes. Each call blocks until the user answers, so
// commands call them off the main thread and never under a lock of Core: a call on the shell's
// main thread fails with an error text rather than wait for itself, and a dialog still open when
// the program ends fails its caller. A dialog belongs to the window labelled `parent_window`
// when that window exists.
//
// Every file dialog starts in its `start_dir` when it has one, else in the user's home folder
// (never in the program's working folder), and what the user chooses in it stays out of the
// desktop's list of recently used files. Where the desktop portal shows the dialog, its own
// process decides both: it may open where it was last, and may list the choice as recent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"

namespace kelvaris::shell {

struct FileFilter {
    std::string name;                     // "Recovery kit"
    std::vector<std::string> extensions;  // without the dot: {"txt"}
};

struct OpenDialog {
    std::string title;
    std::vector<FileFilter> filters;
    bool folders = false;                            // pick folders instead of files
    bool multiple = false;                           // allow several
    std::optional<std::filesystem::path> start_dir;  // none: the user's home folder
    std::optional<std::string> parent_window;        // label of the window the dialog belongs to
};

struct SaveDialog {
    std::string title;
    std::vector<FileFilter> filters;
    std::string file_name;                           // suggested name
    std::optional<std::filesystem::path> start_dir;  // none: the user's home folder
    std::optional<std::string> parent_window;
};

struct MessageBox {
    std::string title;
    std::string text;
    bool warning = false;
    std::optional<std::string> parent_window;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // The chosen paths; empty when the user cancelled. A location that is not a file on this
    // computer is an error text.
    virtual Expected<std::vector<std::filesystem::path>, std::string> pick(const OpenDialog& dialog) = 0;
    // The chosen path, after the user agreed to replace a file that exists; none when the user
    // cancelled. Nothing is written.
    virtual Expected<std::optional<std::filesystem::path>, std::string> save_as(const SaveDialog& dialog) = 0;
    virtual Expected<void, std::string> message(const MessageBox& box) = 0;
};

}  // namespace kelvaris::shell
