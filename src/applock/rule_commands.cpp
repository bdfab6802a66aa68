// The commands that help the user make a rule: the applications running now, and the rule for
// a picked program file.
#include <string>
#include <vector>

#include "applock/command_lists.hpp"
#include "applock/picking.hpp"
#include "core/access.hpp"

namespace kelvaris::applock {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

}  // namespace

std::vector<commands::Command> rule_commands() {
    std::vector<commands::Command> table;

    // A task: listing processes and reading the desktop's names never holds up the main thread.
    table.push_back(
        commands::task<>("list_running_apps", {}, Views{View::main}, [](Call call) -> asio::awaitable<Reply> {
            core::Core& core = *call.core;
            if (auto unlocked = core::require_unlocked(core); !unlocked)
                co_return unexpected(unlocked.error());
            auto collect = [&] { return collect_running_apps(core); };
            auto apps = co_await core.services.runtime->blocking(collect);
            if (!apps) co_return unexpected(std::move(apps).error());
            Json list = Json::array();
            for (auto& app : *apps)
                list.push_back(
                    {{"name", std::move(app.name)}, {"path", std::move(app.path)}, {"locked", app.locked}});
            co_return list;
        }));

    table.push_back(commands::immediate<std::string>(
        "app_rule_from_path", {"path"}, Views{View::main}, [](Call& call, std::string path) -> Reply {
            if (auto unlocked = core::require_unlocked(*call.core); !unlocked)
                return unexpected(unlocked.error());
            auto rule = app_rule_from_path(*call.core, path);
            if (!rule) return unexpected(std::move(rule).error());
            return Json{{"id", std::move(rule->id)},
                        {"name", std::move(rule->name)},
                        {"path", std::move(rule->path)},
                        {"enabled", rule->enabled}};
        }));

    return table;
}

}  // namespace kelvaris::applock
