/*
 * Builds the Vault page's rows. What the rows need of the state is copied in one hold of the vault
 * mutex; each entry is then looked at on disk outside that lock to derive its status, counts and
 * note. Rows are sorted newest first, and row_json turns each into the object the page reads. A
 * list that could not be read gives a single error instead of rows.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "krvault/folder.hpp"
#include "krvault/format.hpp"
#include "vault/locking.hpp"
#include "vault/page.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {

namespace {

namespace fs = std::filesystem;

// What the listing needs of the state, copied in one short hold of the vault mutex.
struct Snapshot {
    std::vector<core::Entry> entries;
    // Ids of items with work in progress; such rows read "working" and skip the slower disk
    // checks.
    std::set<std::string> busy;
    // Item id to the error text shown on its row.
    std::map<std::string, std::string> errors;
    // Only the ids are copied from state.opened; the row needs nothing more.
    std::set<std::string> opened;
    std::set<std::string> readded;
};

std::string twin_note(const std::string& name) {
    return "A readable file called \u201c" + name +
           "\u201d is next to it, not locked \u2014 an app may have saved the document there again after it "
           "was locked. Lock it to protect that one too; this one stays as it is.";
}

// Any pending operation other than lock reads as "unlock".
const char* pending_word(core::PendingOp op) {
    return op == core::PendingOp::lock ? "lock" : "unlock";
}

const char* kind_word(core::EntryKind kind) {
    return kind == core::EntryKind::file ? "file" : "folder";
}

// stat follows links, so a link whose target is gone counts as missing.
bool has_metadata(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// What the disk says of one entry: gone, its plain files, and whether a file has a plain twin.
struct OnDisk {
    bool gone = false;
    std::vector<fs::path> plain_files;  // a folder's
    bool twin = false;
};

OnDisk look_at(const core::Entry& entry, bool busy, bool interrupted) {
    OnDisk disk;
    const fs::path path(entry.path);
    if (!has_metadata(path)) {
        disk.gone = true;
        return disk;
    }
    if (entry.kind == core::EntryKind::folder) {
        // A folder whose locking broke off may have no marker yet; it is still there.
        if (!interrupted && !krvault::read_folder_marker(path)) disk.gone = true;
        // A busy folder is not listed, so its plain count stays 0 while it reads "working".
        if (!busy && !disk.gone) disk.plain_files = plain_files_in_folder(path);
        return disk;
    }
    if (!krvault::is_locked_file(path)) {
        disk.gone = true;  // replaced by something that is not a locked file
        return disk;
    }
    if (!busy) disk.twin = find_plain_twin(entry).has_value();
    return disk;
}

// The records of files that were refused and are still plain, as the folder's note.
std::optional<std::string> refused_still_plain(const core::Entry& entry, const std::vector<fs::path>& plain) {
    if (entry.not_locked.empty() || plain.empty()) return std::nullopt;
    std::set<std::string> names;
    // The names are made relative to the item's folder with "/" separators to match the records.
    // For example, /v/a/sub/b.txt under /v/a becomes "sub/b.txt".
    for (const auto& file : plain) names.insert(file.lexically_relative(entry.path).generic_string());
    std::vector<core::NotLocked> still;
    for (const auto& record : entry.not_locked) {
        if (names.count(record.file)) still.push_back(record);
    }
    if (still.empty()) return std::nullopt;
    return not_locked_summary("locked", not_locked_lines(still));
}

VaultRow row_of(const core::Entry& entry, const Snapshot& copy) {
    const bool busy = copy.busy.count(entry.id) > 0;
    VaultRow row;
    row.id = entry.id;
    row.path = entry.path;
    row.name = entry.name;
    row.kind = entry.kind;
    row.is_image = entry.is_image;
    row.size = entry.size;
    row.file_count = entry.file_count;
    row.added_at = entry.added_at;
    // For a busy item, a pending operation is the work in progress, not an interruption.
    if (entry.pending && !busy) row.interrupted = pending_word(*entry.pending);
    const OnDisk disk = look_at(entry, busy, row.interrupted.has_value());
    if (entry.kind == core::EntryKind::folder) {
        row.plain_count = disk.plain_files.size();
    } else {
        row.plain_count = disk.twin ? 1 : 0;
    }
    // The twin note wins. Only a file can have a twin and only a folder has plain files, so at
    // most one note applies.
    row.note =
        disk.twin ? std::optional(twin_note(entry.name)) : refused_still_plain(entry, disk.plain_files);
    if (const auto error = copy.errors.find(entry.id); error != copy.errors.end()) row.error = error->second;
    row.readded = copy.readded.count(entry.id) > 0;

    // Status order: working, error, missing, open, partial, locked. For example, an opened item
    // with an error reads "error", and a missing item with an interrupted lock reads "missing".
    if (busy) {
        row.status = "working";
    } else if (row.error) {
        row.status = "error";
    } else if (disk.gone) {
        row.status = "missing";
    } else if (copy.opened.count(entry.id)) {
        row.status = "open";
    } else if (row.plain_count > 0 || row.interrupted) {
        row.status = "partial";
    } else {
        row.status = "locked";
    }
    return row;
}

}  // namespace

Expected<std::vector<VaultRow>, std::string> list_vault_items(core::Core& core) {
    Snapshot copy;
    const std::optional<std::string> unreadable =
        core.vault.state.with([&](const core::VaultState& state) -> std::optional<std::string> {
            // Only the reason is returned; nothing is copied, and no row is built.
            if (state.unreadable) return state.unreadable;
            copy.entries = state.entries;
            copy.busy = state.busy;
            copy.errors = state.errors;
            for (const auto& opened : state.opened) copy.opened.insert(opened.first);
            copy.readded = state.readded;
            return std::nullopt;
        });
    if (unreadable) {
        // The reason goes only to stderr; the reply carries the fixed message.
        std::fprintf(stderr, "vault list unreadable: %s\n", unreadable->c_str());
        return unexpected(std::string(kRegistryUnreadable));
    }

    std::vector<VaultRow> rows;
    rows.reserve(copy.entries.size());
    for (const auto& entry : copy.entries) rows.push_back(row_of(entry, copy));
    // stable_sort keeps list order among items added in the same millisecond.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const VaultRow& a, const VaultRow& b) { return a.added_at > b.added_at; });
    return rows;
}

nlohmann::json row_json(const VaultRow& row) {
    using Json = nlohmann::json;
    // Empty optionals become JSON null rather than absent keys, so every row has the same keys.
    const auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? Json(*text) : Json(nullptr);
    };
    Json json;
    json["id"] = row.id;
    json["path"] = row.path;
    json["name"] = row.name;
    json["kind"] = kind_word(row.kind);
    json["status"] = row.status;
    json["isImage"] = row.is_image;
    json["size"] = row.size;
    json["fileCount"] = row.file_count;
    json["addedAt"] = row.added_at;
    json["error"] = text_or_null(row.error);
    json["plainCount"] = row.plain_count;
    json["interrupted"] = text_or_null(row.interrupted);
    json["readded"] = row.readded;
    json["note"] = text_or_null(row.note);
    return json;
}

}  // namespace kelvaris::vault
