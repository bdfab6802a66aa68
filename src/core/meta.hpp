// The setup record: its presence means first-run setup is done. Also the small note that a
// recovery key was shown during a setup that may never finish.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/atomic_file.hpp"
#include "core/locked.hpp"

namespace kelvaris::core {

inline constexpr std::string_view kSetupFileName = "setup.json";
inline constexpr std::string_view kSetupKeyShownFileName = "setup-key-shown.json";

// Times are milliseconds since the Unix epoch.
struct Meta {
    std::uint64_t setup_at = 0;
    std::uint64_t recovery_created_at = 0;
    std::optional<std::uint64_t> recovery_last_used_at;  // none at setup and after a new recovery key
    std::uint64_t intruders_seen_at = 0;                 // intruder photos after this are unseen

    bool operator==(const Meta&) const = default;
};

// Writes "setup.json" in the data folder atomically; a failure gives the I/O error's text.
Expected<void, std::string> save_meta(const std::filesystem::path& data_dir, const Meta& meta);

// Reads the text of "setup.json" strictly, refusing it with a short reason when it is not a
// JSON object, gives a key twice or holds a value of the wrong type. Unknown keys are
// ignored; a missing time reads as 0, a missing or null `recoveryLastUsedAt` as none.
Expected<Meta, std::string> read_meta_text(std::string_view text);

// Reads "setup.json" from the data folder at start-up. A missing file gives none: setup
// counts as not done. So does a file that is refused, cannot be read or is larger than
// kMaxStateFileSize, but it is first set aside with set_aside_unusable (reported in
// `set_aside` when given), so that the next setup cannot overwrite it unseen.
std::optional<Meta> load_meta(const std::filesystem::path& data_dir, std::uint64_t now_ms,
                              std::optional<SetAside>* set_aside = nullptr);

// Notes that a setup showed a recovery key at `now_ms`. A failed write only prints
// "setup note: ..." on standard error.
void mark_setup_key_shown(const std::filesystem::path& data_dir, std::uint64_t now_ms);
// Removes the note; a missing file or a failed delete is ignored.
void clear_setup_key_shown(const std::filesystem::path& data_dir);
// When a recovery key was shown by a setup that never finished, or none.
std::optional<std::uint64_t> earlier_setup_key_at(const std::filesystem::path& data_dir);

// The setup record held in memory, behind its own lock.
using SetupRecord = Locked<std::optional<Meta>>;

// First-run setup is done exactly when the setup record is held.
inline bool is_setup_done(const SetupRecord& record) {
    return record.with([](const std::optional<Meta>& meta) { return meta.has_value(); });
}

}  // namespace kelvaris::core
