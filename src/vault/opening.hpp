// Opening an item for use and unlocking it for good: the pieces below the commands, for the
// tests and the benchmarks.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "core/core.hpp"
#include "core/jobs.hpp"
#include "core/state/vault.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::vault {

inline constexpr std::string_view kOpenJobLabel = "Opening a locked item";
inline constexpr std::string_view kUnlockJobLabel = "Unlocking an item";
inline constexpr std::string_view kClosedChannel = "receiving on a closed channel";

// What one open worker owns; dropping it ends the job and wipes the key.
struct OpenJob {
    std::string id;
    core::Entry entry;
    std::optional<core::JobGuard> job;
    std::shared_ptr<core::Core> core;
    crypto::Key32 key;
};

void run_open_worker(OpenJob job);

// Decrypts one locked file into `folder` (made when missing) and records the copy.
Expected<core::OpenedFile, std::string> open_file_copy(const crypto::Key32& key, const core::Entry& entry,
                                                       const std::filesystem::path& locked,
                                                       const std::filesystem::path& folder);

// The copy the app would be shown is still the empty one a sealing left behind: open it afresh.
bool opened_copy_unchanged(const core::OpenedItem& item);

// Whether the file of a folder being unlocked belongs to another listed item inside it, and so
// stays locked.
bool nested_item_filter(const std::vector<std::filesystem::path>& nested, const std::filesystem::path& file);

// Whether `path` is `base` or lies below it, component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& base);

// Undoes the marks of an unlock that never ran: its opened copy is sealed back when a sealing
// of all items left it to the unlock meanwhile.
void cancel_unlock_task(core::Core& core, const std::string& id, crypto::Key32 key);

}  // namespace kelvaris::vault
