// Application names and icons on Linux, from the installed desktop entries (the Desktop Entry
// rules) and the icons beside them.
//
// The entry of an executable is the one whose TryExec or Exec program resolves (a bare name on
// the program folders, then symbolic links undone) to the executable's own resolved path; else
// the one whose id (file name without ".desktop"; in a sub-folder, the folder names joined by
// "-") is the executable's file name. Among several, an entry shown in menus comes before a
// NoDisplay one (which still names a real application: a helper, a handler of links), one
// whose Exec starts the program plainly before one that passes it options, then the order of
// the data folders and of the ids. An entry is skipped when it cannot be read as a key file,
// is larger than 64 KiB, is not of Type "Application", has a blank Name or a malformed Exec, or
// names in TryExec a program that is not installed. Hidden=true means deleted: that entry and
// the entries of the same id in later folders are skipped.
//
// The name is the entry's Name for the locale. The icon is its Icon: a file when the value is
// an absolute path; else a theme name, looked up as the largest hicolor PNG of at most 256
// pixels, then pixmaps/<name>.png, .svg and .xpm, then hicolor's scalable SVG, in every data
// folder. An icon file must be a regular file (links are resolved first) of at most 4 MiB; it
// is opened without blocking and must be the file that was examined. PNG, SVG, XPM and JPEG
// are decoded (gdk-pixbuf); a raster larger than 1024 pixels a side is refused before it is
// decoded whole, an SVG is rendered 256 pixels on its longer side, and anything larger than
// 256 is scaled down to fit.
//
// The entries are read once, when first asked, and again whenever a scanned folder's
// modification time changes. Both calls may come from any thread; icon() reads and decodes
// files and is never called on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_info.hpp"

namespace kelvaris::platform::xdg {

struct AppInfoOptions {
    // Searched in this order: $XDG_DATA_HOME, then each of $XDG_DATA_DIRS. Each holds
    // "applications", "icons/hicolor" and "pixmaps".
    std::vector<std::filesystem::path> data_dirs;
    // Where a bare program name in Exec or TryExec is looked for ($PATH).
    std::vector<std::filesystem::path> program_dirs;
    // The locale whose Name[...] is chosen, e.g. "de_DE.UTF-8"; empty: the process's languages
    // ($LANGUAGE, $LC_ALL, $LC_MESSAGES, $LANG).
    std::string locale;
};

// The folders of this user's environment: $XDG_DATA_HOME (default ~/.local/share), $XDG_DATA_DIRS
// (default /usr/local/share:/usr/share) and $PATH (default /usr/local/bin:/usr/bin:/bin); a
// relative entry in any of them is ignored, as the XDG rules say.
AppInfoOptions app_info_options(
    const std::function<std::optional<std::string>(std::string_view)>& environment);

std::shared_ptr<platform::AppInfo> make_desktop_app_info(AppInfoOptions options);

}  // namespace kelvaris::platform::xdg
