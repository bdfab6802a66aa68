/*
 * Provides app_icon, a task taking a path that, once the core is unlocked, answers with the icon's
 * data address or JSON null.
 */
#include <string>
#include <utility>

#include "applock/command_lists.hpp"
#include "applock/icons.hpp"
#include "core/access.hpp"

namespace kelvaris::applock {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

std::vector<commands::Command> icon_commands() {
    std::vector<commands::Command> table;
    // A task: the answer may wait for an extraction, which reads and decodes files.
    table.push_back(commands::task<std::string>(
        "app_icon", {"path"}, Views{View::main}, [](Call call, std::string path) -> asio::awaitable<Reply> {
            // A locked core answers with require_unlocked's error before any file is looked at.
            if (auto unlocked = core::require_unlocked(*call.core); !unlocked)
                co_return unexpected(unlocked.error());
            auto look = [&] { return resolve_app_icon(*call.core, path); };
            // resolve_app_icon blocks for up to its wait, so it runs through the runtime's
            // blocking call, not inside the coroutine.
            auto icon = co_await call.core->services.runtime->blocking(look);
            co_return icon ? Json(std::move(*icon)) : Json(nullptr);
        }));
    return table;
}

}  // namespace kelvaris::applock
