/*
 * Builds the two settings commands for the main view, and both are refused while the session is
 * locked. get_settings answers the record in force as JSON. set_settings runs the decoded record
 * through save_and_put_in_force on the runtime's blocking pool, then syncs the walk-away sentinel
 * and answers the record now in force.
 */
#include "settings/commands.hpp"

#include <string>

#include "core/access.hpp"
#include "protect/protect.hpp"
#include "settings/settings.hpp"
#include "settings/steps.hpp"

namespace kelvaris::settings {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

// The page gets the record's compact JSON form.
Json page_form(const core::Settings& settings) {
    // Parses the serialized text back into a Json value, so the page's form follows
    // serialize_settings.
    return Json::parse(core::serialize_settings(settings));
}

}  // namespace

std::vector<commands::Command> settings_commands() {
    std::vector<commands::Command> table;

    table.push_back(commands::immediate<>("get_settings", {}, Views{View::main}, [](Call& call) -> Reply {
        if (auto unlocked = core::require_unlocked(*call.core); !unlocked)
            return unexpected(unlocked.error());
        return page_form(call.core->setup.settings.get());
    }));

    table.push_back(commands::task<core::Settings>(
        "set_settings", {"settings"}, Views{View::main},
        [](Call call, core::Settings sent) -> asio::awaitable<Reply> {
            core::Core& core = *call.core;
            if (auto unlocked = core::require_unlocked(core); !unlocked)
                co_return unexpected(unlocked.error());
            auto save = [&] { return save_and_put_in_force(core, sent); };
            // The save takes the writers' lock and writes files, so it runs off the task pool.
            auto in_force = co_await core.services.runtime->blocking(save);
            if (!in_force) co_return unexpected(in_force.error());
            // Outside the writers' lock: opening the sentinel waits for the main thread.
            protect::sync_sentinel_window(core, protect::sentinel_wanted(core));
            // Answers the record put in force, which apply_method_availability may have changed
            // from what was sent.
            co_return page_form(*in_force);
        }));

    return table;
}

}  // namespace kelvaris::settings
