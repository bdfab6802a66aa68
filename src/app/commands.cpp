#include "app/commands.hpp"

#include <string>

namespace kelvaris::app {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::Views;

std::vector<commands::Command> shell_commands() {
    std::vector<commands::Command> table;
    // Hooks for automated end-to-end runs: accepted from every view, and nothing happens.
    table.push_back(commands::immediate<std::string>(
        "e2e_log", {"msg"}, Views::all(), [](Call&, std::string) -> Reply { return Json(nullptr); }));
    table.push_back(commands::immediate<std::string>(
        "e2e_wake", {"event"}, Views::all(), [](Call&, std::string) -> Reply { return Json(nullptr); }));
    return table;
}

}  // namespace kelvaris::app
