// The "Lock with Kelvaris" entry of the Linux file managers, in each one's own per-user place
// below $XDG_DATA_HOME:
//   Nautilus  nautilus/scripts/Lock with Kelvaris      a script; selected items arrive as its arguments
//   Nemo      nemo/actions/kelvaris-lock.nemo_action   an action whose Exec runs kelvaris-lock.sh
//             nemo/actions/kelvaris-lock.sh            beside it with the items' file URIs
//   Dolphin   kio/servicemenus/kelvaris-lock.desktop   a service menu whose Exec gets the items' paths
// Every form starts the program once for the whole selection, each item as its own "--lock"
// pair. The program's path is written in each file's own quoting; an item's name only ever
// travels as one argument (Nemo's own command line carries URIs, which hold no quote, blank,
// backslash or line break), so no name can add an argument or run anything.
//
// Each file is written with write_atomic (the scripts and the service menu executable, as the
// file managers require): a crash leaves each form whole, old or new. Installing writes the
// forms in the order above and stops at the first that fails; what was written stays.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/context_menu.hpp"

namespace kelvaris::platform::xdg {

struct MenuFiles {
    std::filesystem::path nautilus_script;
    std::filesystem::path nemo_script;
    std::filesystem::path nemo_action;
    std::filesystem::path dolphin_menu;
};

// Where the forms live below `data_home` ($XDG_DATA_HOME).
MenuFiles menu_files(const std::filesystem::path& data_home);

std::shared_ptr<ContextMenu> make_file_manager_menu(std::filesystem::path data_home);

}  // namespace kelvaris::platform::xdg
