// Start at login on Linux: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<app id>.desktop,
// which the desktop session reads at login and which starts the program with "--autostart".
// Written with write_atomic (mode 0600): a crash leaves the old entry or the new one.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/autostart.hpp"

namespace kelvaris::platform::xdg {

struct AutostartEntry {
    std::filesystem::path config_home;  // $XDG_CONFIG_HOME
    std::string app_id;                 // names the entry's file
    std::string name;                   // the entry's Name
    // The program's own path; none when it could not be read, and then enabling fails.
    std::optional<std::filesystem::path> executable;
};

// The file of the entry.
std::filesystem::path autostart_file(const AutostartEntry& entry);

std::shared_ptr<platform::Autostart> make_autostart(AutostartEntry entry);

}  // namespace kelvaris::platform::xdg
