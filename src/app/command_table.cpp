#include "app/command_table.hpp"

#include <initializer_list>
#include <iterator>
#include <utility>

#include "app/commands.hpp"
#include "face/commands.hpp"
#include "protect/protect.hpp"
#include "settings/settings.hpp"
#include "setup/setup.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::app {
namespace {

std::vector<commands::Command> join(std::initializer_list<std::vector<commands::Command>> features) {
    std::vector<commands::Command> table;
    for (const auto& feature : features) table.insert(table.end(), feature.begin(), feature.end());
    return table;
}

}  // namespace

std::vector<commands::Command> command_table() {
    return join({
        shell_commands(),
        protect::protect_commands(),
        settings::settings_commands(),
        unlock::unlock_commands(),
        face::face_commands(),
        setup::setup_commands(),
    });
}

}  // namespace kelvaris::app
