/*
 * Builds the Vault page's command table and turns each vault operation's outcome into a JSON
 * reply: null on success, or the error text. Quick commands run directly in the caller. Listing
 * and thumbnails are coroutine tasks that do their disk work on the runtime's blocking pool and
 * turn thrown exceptions into error replies. The commands of the other vault parts are appended
 * after this file's own.
 */
#include "vault/commands.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/access.hpp"
#include "vault/locking.hpp"
#include "vault/opened.hpp"
#include "vault/page.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {

namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

// Copies the key out through its holder, so it can be used after the holder's lock is released. An
// empty optional means no vault key is held.
std::optional<crypto::Key32> copy_vault_key(core::Core& core) {
    return core.unlock.vault_key.with([](const std::optional<crypto::Key32>& key) { return key; });
}

// The reply shape that the immediate commands share: the error text on failure, JSON null on
// success.
Reply null_or_error(const Expected<void, std::string>& done) {
    if (!done) return unexpected(done.error());
    return Json(nullptr);
}

asio::awaitable<Reply> list_task(Call call) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());
    // Captures `core` by reference; that stays valid because this frame is suspended until the
    // blocking call returns.
    auto look = [&] { return list_vault_items(core); };
    try {
        auto rows = co_await core.services.runtime->blocking(look);
        if (!rows) co_return unexpected(std::move(rows).error());
        Json list = Json::array();
        // list_vault_items already sorts the rows newest first, so the array keeps that order.
        for (const VaultRow& row : *rows) list.push_back(row_json(row));
        co_return list;
    } catch (const std::exception& error) {
        co_return unexpected(std::string(error.what()));
    }
}

asio::awaitable<Reply> thumbnail_task(Call call, std::string id) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());
    // An unknown id fails here, before the vault key is looked at.
    auto entry = find_vault_entry(core, id);
    if (!entry) co_return unexpected(std::move(entry).error());
    // No key is needed to say that there is no preview.
    if (!thumbnail_kind(*entry)) co_return Json(nullptr);
    const std::optional<crypto::Key32> key = copy_vault_key(core);
    if (!key) co_return unexpected(std::string(core::kNoVaultKey));
    auto make = [&] { return make_thumbnail(core.local_data_dir, *entry, *key); };
    try {
        auto made = co_await core.services.runtime->blocking(make);
        if (!made) co_return unexpected(std::move(made).error());
        // An empty result means no picture was made; that is a null reply, not an error.
        if (!*made) co_return Json(nullptr);
        co_return Json(std::move(**made));
    } catch (const std::exception& error) {
        co_return unexpected(std::string(error.what()));
    }
}

}  // namespace

std::vector<commands::Command> vault_commands() {
    std::vector<commands::Command> table;

    // Refuses by itself before setup, without the vault key and while the list is unreadable.
    table.push_back(commands::immediate<std::vector<std::string>>(
        "vault_add", {"paths"}, Views{View::main}, [](Call& call, std::vector<std::string> paths) -> Reply {
            // No unlock check here: add_to_vault does its own refusing.
            return null_or_error(add_to_vault(*call.core, paths));
        }));

    // A task: the rows are checked on the disk, on the blocking pool.
    table.push_back(commands::task<>("vault_list", {}, Views{View::main}, list_task));

    // lock_new and forget_vault_item check the unlock here, before touching the list.
    table.push_back(commands::immediate<std::string>(
        "vault_lock_new", {"id"}, Views{View::main}, [](Call& call, std::string id) -> Reply {
            if (auto unlocked = core::require_unlocked(*call.core); !unlocked)
                return unexpected(unlocked.error());
            return null_or_error(lock_new(*call.core, id));
        }));

    table.push_back(commands::immediate<std::string>(
        "vault_forget", {"id"}, Views{View::main}, [](Call& call, std::string id) -> Reply {
            if (auto unlocked = core::require_unlocked(*call.core); !unlocked)
                return unexpected(unlocked.error());
            return null_or_error(forget_vault_item(*call.core, id));
        }));

    table.push_back(
        commands::immediate<>("vault_interrupted_seen", {}, Views{View::main}, [](Call& call) -> Reply {
            if (auto unlocked = core::require_unlocked(*call.core); !unlocked)
                return unexpected(unlocked.error());
            // Resetting interrupted_locks to an empty value marks the interrupted locks as seen.
            call.core->vault.interrupted_locks.set({});
            return Json(nullptr);
        }));

    // A task: the locked picture is decrypted and read on the blocking pool.
    table.push_back(
        commands::task<std::string>("vault_thumbnail", {"id"}, Views{View::main}, thumbnail_task));

    // Each part's function is called once, and its commands are moved in after this file's own.
    for (auto part : {open_commands, unlock_commands, kept_commands, scan_commands, relock_commands})
        for (commands::Command& command : part()) table.push_back(std::move(command));
    return table;
}

}  // namespace kelvaris::vault
