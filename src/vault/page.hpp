// What the Vault page's commands do besides their checks: the listing with each item's status
// worked out from the state and the disk, forgetting an item, and a locked picture's preview.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "core/core.hpp"
#include "core/state/vault.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::vault {

// ---- the listing (list.cpp)

// The page tests this prefix and shows the rest.
inline constexpr std::string_view kRegistryUnreadable =
    "REGISTRY_UNREADABLE: Kelvaris's list of your locked items is damaged and can't be read. Your "
    "locked files are safe \u2014 they are still locked where they are. Use Find locked files to list "
    "them again.";

// One row of the Vault page's list.
struct VaultRow {
    std::string id;
    std::string path;
    std::string name;
    core::EntryKind kind = core::EntryKind::file;
    std::string status;  // "working", "error", "missing", "open", "partial" or "locked"
    bool is_image = false;
    std::uint64_t size = 0;
    std::uint64_t file_count = 0;
    std::uint64_t added_at = 0;
    std::optional<std::string> error;
    std::uint64_t plain_count = 0;
    std::optional<std::string> interrupted;  // the pending word of an operation that broke off
    bool readded = false;
    std::optional<std::string> note;

    bool operator==(const VaultRow&) const = default;
};

// The list, newest first (equal times keep the list's order). The vault mutex is held only to
// copy the state; the disk is looked at afterwards. Fails only while the list is unreadable.
Expected<std::vector<VaultRow>, std::string> list_vault_items(core::Core& core);
// The page's JSON of one row: every key, always, in the page's order.
nlohmann::json row_json(const VaultRow& row);

// ---- forgetting (forget.cpp)

// Takes the item off the list (an id not listed is no error) with its error text and saves.
// Without a vault key, or when the save fails, the item stays gone in memory and the error says
// why the list on disk still holds it.
Expected<void, std::string> forget_vault_item(core::Core& core, std::string_view id);

// ---- thumbnails (thumbnail.cpp)

// The largest picture that gets a preview: 20 MiB.
inline constexpr std::uint64_t kMaxThumbnailBytes = 20ull << 20;

// Whether the entry is a picture kind the page can show (by its name, in any case).
bool thumbnail_kind(const core::Entry& entry);
// The preview as "data:<type>;base64,<bytes>", none for what does not qualify, or why the
// locked file could not be read. The plain copy lives in a private folder below
// "<local data>/session" only while it is read; that folder is removed whatever happens, and
// the plain bytes are zeroed once encoded. Slow: call it on the blocking pool.
Expected<std::optional<std::string>, std::string> make_thumbnail(const std::filesystem::path& local_data_dir,
                                                                 const core::Entry& entry,
                                                                 const crypto::Key32& key);

}  // namespace kelvaris::vault
