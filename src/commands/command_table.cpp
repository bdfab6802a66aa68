/*
 * Builds the table the dispatcher is constructed from. It holds only the two test hooks, each of
 * which decodes one text argument, drops it and answers null.
 */
#include "commands/command_table.hpp"

#include <string>

namespace kelvaris::commands {

std::vector<Command> command_table() {
    std::vector<Command> table;
    // Hooks for automated end-to-end runs: accepted, and nothing happens.
    table.push_back(immediate<std::string>("e2e_log", {"msg"},
                                           [](Call&, std::string) -> Reply { return Json(nullptr); }));
    table.push_back(immediate<std::string>("e2e_wake", {"event"},
                                           [](Call&, std::string) -> Reply { return Json(nullptr); }));
    return table;
}

}  // namespace kelvaris::commands
