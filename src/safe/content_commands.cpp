// The list of the open Safe with its search, and renaming and deleting items. Each takes the state
// mutex once: the list is one snapshot of the index, and a rename or delete changes and saves it
// whole under the mutex. Events are sent after it is released.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/access.hpp"
#include "core/jobs.hpp"
#include "safe/command_lists.hpp"
#include "safe/index.hpp"
#include "safe/items.hpp"
#include "safe/logins.hpp"
#include "safe/open_session.hpp"
#include "safe/unicode.hpp"

namespace kelvaris::safe {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

constexpr std::string_view kBadNameText = "Use a name without slashes, up to 200 characters.";
constexpr std::string_view kDeleteJobLabel = "Deleting from the Safe";
constexpr std::size_t kMaxNameLength = 200;

// The name trimmed, or none when it is blank, "." or "..", longer than 200 characters, or holds a
// slash, a backslash, a colon or a NUL.
std::optional<std::string> check_item_name(std::string_view name) {
    const std::string_view trimmed = trim_white_space(name);
    if (trimmed.empty() || trimmed == "." || trimmed == "..") return std::nullopt;
    if (scalar_count(trimmed) > kMaxNameLength) return std::nullopt;
    if (trimmed.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return std::nullopt;
    return std::string(trimmed);
}

// Whether the search key is found in the text lower-cased; an empty key is found everywhere.
bool matches(std::string_view key, std::string_view text) {
    return key.empty() || to_lower(text).view().find(key) != std::string_view::npos;
}

bool item_matches(std::string_view key, const core::Item& item) {
    if (matches(key, item.name)) return true;
    return std::any_of(item.files.begin(), item.files.end(),
                       [&](const core::FileRec& file) { return matches(key, file.rel); });
}

bool login_matches(std::string_view key, const core::Login& login) {
    return matches(key, login.title) || matches(key, login.url) || matches(key, login.username.view());
}

Json list_file(const core::FileRec& file) {
    Json out = Json::object();
    out["id"] = file.id;
    out["rel"] = file.rel;
    out["size"] = file.size;
    out["media"] = media_word(media_of_name(file.rel));
    out["damaged"] = file.damaged;
    return out;
}

Json list_item(const core::Item& item) {
    const bool has_file = item.kind == core::EntryKind::file && !item.files.empty();
    std::uint64_t size = 0;
    std::uint64_t damaged = 0;
    bool moving = false;
    Json files = Json::array();
    for (const core::FileRec& file : item.files) {
        size += file.size;
        damaged += file.damaged ? 1 : 0;
        if (file.moving_from) {
            moving = true;
        } else {
            files.push_back(list_file(file));
        }
    }
    Json out = Json::object();
    out["id"] = item.id;
    out["name"] = item.name;
    out["kind"] = item.kind == core::EntryKind::folder ? "folder" : "file";
    out["addedAt"] = item.added_at;
    out["size"] = size;
    out["fileId"] = has_file ? Json(item.files.front().id) : Json(nullptr);
    out["media"] =
        has_file ? media_word(media_of_name(item.files.front().rel)) : media_word(core::Media::other);
    out["files"] = std::move(files);
    out["moving"] = moving;
    out["recovered"] = item.recovered;
    out["left"] = item.left ? Json{{"files", item.left->files}, {"from", item.left->from}} : Json(nullptr);
    out["damaged"] = damaged;
    return out;
}

Json list_login(const core::Login& login) {
    Json out = Json::object();
    out["id"] = login.id;
    out["title"] = login.title;
    out["url"] = login.url;
    out["username"] = std::string(login.username.view());
    out["hasTotp"] = login_has_totp(login);
    out["updated"] = login.updated;
    return out;
}

Json list_of(const core::SafeSession& session, std::string_view query, std::uint64_t moves_running) {
    const crypto::SecretString key = to_lower(trim_white_space(query));
    const core::Index& index = session.index;

    std::vector<const core::Item*> items;
    for (const core::Item& item : index.items) {
        if (item_matches(key.view(), item)) items.push_back(&item);
    }
    // Newest first; items added at the same moment keep their stored order.
    std::stable_sort(items.begin(), items.end(),
                     [](const core::Item* a, const core::Item* b) { return a->added_at > b->added_at; });

    struct Listed {
        crypto::SecretString sort_key;
        const core::Login* login;
    };
    std::vector<Listed> logins;
    for (const core::Login& login : index.logins) {
        if (login_matches(key.view(), login)) logins.push_back({to_lower(login.title), &login});
    }
    // By title ignoring case, as UTF-8 bytes; equal titles keep their stored order.
    std::stable_sort(logins.begin(), logins.end(),
                     [](const Listed& a, const Listed& b) { return a.sort_key.view() < b.sort_key.view(); });

    Json out = Json::object();
    out["items"] = Json::array();
    for (const core::Item* item : items) out["items"].push_back(list_item(*item));
    out["logins"] = Json::array();
    for (const Listed& listed : logins) out["logins"].push_back(list_login(*listed.login));
    out["token"] = std::string(session.token.view());
    out["moving"] = moves_running;
    out["interrupted"] = Json::array();
    for (const core::Interrupted& cut : index.interrupted) {
        out["interrupted"].push_back(Json{{"name", cut.name}, {"left", cut.left}, {"from", cut.from}});
    }
    out["damaged"] = index.damaged;
    return out;
}

Reply list(Call& call, std::string query) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    // Read before the mutex: it may differ by one from the items' own flags while a move starts or ends.
    const std::uint64_t moves_running = core.safe.moves_running.load();
    return safe_reply(with_open_session(core.safe, [&](core::SafeSession& session) -> SafeResult<Json> {
        return list_of(session, query, moves_running);
    }));
}

Reply rename(Call& call, std::string id, std::string name) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    const auto accepted = check_item_name(name);
    if (!accepted) return unexpected(std::string(kBadNameText));
    auto renamed = with_open_session(core.safe, [&](core::SafeSession& session) -> SafeResult<void> {
        core::Item* item = find_item(session.index.items, id);
        if (!item) return fail(SafeError::message("No such item."));
        item->name = keep_extension(*item, *accepted);
        // A failed write leaves the new name in memory; the next save that succeeds writes it.
        return save_index(core.safe.folder, session.key.span(), session.index);
    });
    if (!renamed) return unexpected(renamed.error().text());
    emit_safe_changed(core);
    return Json(nullptr);
}

// Deletes the items' blobs and then the items; an item whose blobs could not all go stays whole.
SafeResult<void> delete_items(core::Core& core, core::SafeSession& session,
                              const std::vector<std::string>& ids) {
    std::vector<core::Item>& items = session.index.items;
    std::string failures;
    for (const std::string& id : ids) {
        const core::Item* item = find_item(items, id);
        if (!item) continue;
        if (auto failed = remove_blobs(core.safe.folder, item->files)) {
            if (!failures.empty()) failures += "; ";
            failures += item->name + ": " + *failed;
            continue;
        }
        std::erase_if(items, [&](const core::Item& each) { return each.id == id; });
    }
    if (auto saved = save_index(core.safe.folder, session.key.span(), session.index); !saved) return saved;
    if (!failures.empty()) return fail(SafeError::io(std::move(failures)));
    return {};
}

Reply remove(Call& call, std::vector<std::string> ids) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    // Registered until the answer, so a quit or an update install waits for the deletion.
    auto job = core::begin_job(core.jobs.registry, kDeleteJobLabel);
    if (!job) return unexpected(std::move(job).error());
    auto deleted = with_open_session(
        core.safe, [&](core::SafeSession& session) { return delete_items(core, session, ids); });
    // Also when the Safe was locked: a page that still lists items reads the list again.
    emit_safe_changed(core);
    if (!deleted) return unexpected(deleted.error().text());
    return Json(nullptr);
}

}  // namespace

std::vector<commands::Command> content_commands() {
    const Views main{View::main};
    return {
        commands::immediate<std::string>("safe_list", {"query"}, main, list),
        commands::immediate<std::string, std::string>("safe_rename", {"id", "name"}, main, rename),
        commands::immediate<std::vector<std::string>>("safe_delete", {"ids"}, main, remove),
    };
}

}  // namespace kelvaris::safe
