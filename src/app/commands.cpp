/*
 * Builds the shell's own command rows. Each row gets a name, its parameter names and the views
 * allowed to call it. A row made with commands::task runs as a coroutine and produces an awaitable
 * Reply. A row made with commands::immediate returns its Reply directly. Every handler reaches the
 * program's Core through its Call and answers with JSON or with an error message made by
 * unexpected.
 */
#include "app/commands.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "app/identity.hpp"
#include "app/main_window.hpp"
#include "app/page_watchdog.hpp"
#include "app/status.hpp"
#include "core/access.hpp"

namespace kelvaris::app {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

}  // namespace

std::vector<commands::Command> shell_commands() {
    std::vector<commands::Command> table;

    // A task: before setup the status reads the keyring, which must never hold up the main thread.
    table.push_back(
        commands::task<>("app_status", {}, Views{View::main}, [](Call call) -> asio::awaitable<Reply> {
            // The lambda captures call by reference. This holds across the co_await because call
            // is a by-value parameter, which lives in the coroutine frame.
            auto look = [&] { return app_status(*call.core); };
            try {
                // The status is awaited from the runtime's blocking call and wrapped as JSON. Any
                // std::exception thrown on the way becomes an error reply carrying its message.
                co_return Json(co_await call.core->services.runtime->blocking(look));
            } catch (const std::exception& error) {
                co_return unexpected(std::string(error.what()));
            }
        }));

    table.push_back(commands::immediate<>("hide_main", {}, Views{View::main}, [](Call& call) -> Reply {
        hide_main_window(call.core);
        return Json(nullptr);
    }));

    table.push_back(commands::immediate<>("notices_take", {}, Views{View::main}, [](Call& call) -> Reply {
        // Notices are handed out only once the program is unlocked; otherwise the refusal from
        // require_unlocked is passed on unchanged.
        if (auto unlocked = core::require_unlocked(*call.core); !unlocked)
            return unexpected(unlocked.error());
        // Exchanging the list with an empty one takes every pending notice at once and leaves none
        // behind, so each notice reaches the page only once.
        auto taken = call.core->page.notices.exchange({});
        Json notices = Json::array();
        for (auto& notice : taken)
            notices.push_back({{"kind", std::move(notice.kind)}, {"text", std::move(notice.text)}});
        return notices;
    }));

    table.push_back(commands::immediate<>("open_support", {}, Views{View::main}, [](Call& call) -> Reply {
        const auto& opener = call.core->services.opener;
        // A build without an opener answers with an error instead of failing later; an opener's
        // own failure is passed on as its error text.
        if (!opener) return unexpected(std::string("opening web pages is not part of this build"));
        if (auto opened = opener->open(support_address()); !opened)
            return unexpected(std::move(opened).error());
        return Json(nullptr);
    }));

    table.push_back(commands::task<std::uint64_t, bool>(
        "page_alive", {"n", "blank"}, Views{View::main},
        [](Call call, std::uint64_t n, bool blank) -> asio::awaitable<Reply> {
            // Only the main window's page is watched; other windows' answers change nothing.
            if (call.window == kMainLabel) page_answered(*call.core, n, blank);
            co_return Json(nullptr);
        }));

    // Hooks for automated end-to-end runs: accepted from every view, and nothing happens.
    table.push_back(commands::immediate<std::string>(
        "e2e_log", {"msg"}, Views::all(), [](Call&, std::string) -> Reply { return Json(nullptr); }));
    table.push_back(commands::immediate<std::string>(
        "e2e_wake", {"event"}, Views::all(), [](Call&, std::string) -> Reply { return Json(nullptr); }));
    return table;
}

}  // namespace kelvaris::app
