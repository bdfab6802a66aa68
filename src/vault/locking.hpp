// Inside the vault: what adding hands to the lock worker, the worker itself, the folder lock that
// locking new files reuses, progress, and the user texts of refusals and library errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.hpp"
#include "core/jobs.hpp"
#include "core/state/vault.hpp"
#include "crypto/secret.hpp"
#include "krvault/error.hpp"
#include "krvault/folder.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {

// ---- texts (texts.cpp)

inline constexpr std::string_view kNoFileThere =
    "There is no file or folder there (it may have been moved, renamed or deleted).";
inline constexpr std::string_view kNotReached =
    "Kelvaris did not get to it. Try again, or add it from Kelvaris's Vault.";
inline constexpr std::string_view kSaveFailedPrefix = "Kelvaris could not save its vault list: ";

// "“{name}” was not locked: {reason}".
std::string not_locked_message(const std::filesystem::path& path, std::string_view reason);
// The bare reason inside one of the message forms.
std::string refusal_reason(std::string_view message);
// The path's file name as text, else the whole path.
std::string item_display_name(const std::filesystem::path& path);
// The user's words for a library error code, when it has some.
std::optional<std::string_view> vault_error_text(std::string_view code);
std::string error_reason(const krvault::VaultError& error);
std::vector<core::NotLocked> failures_to_not_locked(const std::vector<krvault::FileFailure>& failures,
                                                    const std::filesystem::path& folder);
std::vector<std::string> not_locked_lines(const std::vector<core::NotLocked>& records);
std::string not_locked_summary(std::string_view verb, const std::vector<std::string>& lines);
bool is_image_name(std::string_view name);
bool is_photos_library(const std::filesystem::path& path);
std::string photos_library_text(const std::filesystem::path& path);
// The kit texts given as the reason a kit is not locked.
std::string_view kit_text(KitKind kind);
// Sends `event` to every page with the text as its payload; a failure is ignored.
void emit_text_event(core::Core& core, std::string_view event, const std::string& text);

// ---- the refusal rules (rules.cpp)

// Why a path text may not be locked, or none: the whole file system, a Photos library or what is
// inside one, a protected folder, what is inside or holds one, a home folder or what holds it.
std::optional<std::string> check_lockable_path(std::string_view path,
                                               const std::vector<std::filesystem::path>& protected_folders,
                                               const std::vector<std::filesystem::path>& home_folders);
// The path's components as the rules compare them: white space trimmed at both ends, "." and
// empty parts dropped, ".." taking the part before it away, each part in lower case.
std::vector<std::string> path_components(std::string_view path);
// The readable plain file bearing a locked file's name beside it (saved there again after it was
// locked); none for a folder entry, nothing there, a folder, a link or another locked file.
std::optional<std::filesystem::path> find_plain_twin(const core::Entry& entry);

// ---- progress (progress.cpp)

// One item's "vault://progress" events, at most one each 80 ms unless forced. The spacing is
// measured on Core's monotonic clock; the first event is never held back. One thread at a time.
class ProgressEmitter {
  public:
    ProgressEmitter(core::Core& core, std::string id);
    void emit(std::uint64_t done, std::uint64_t total, const std::filesystem::path& current,
              std::uint64_t bytes_done, std::uint64_t bytes_total, bool force);
    // The sink for krvault's folder operations; the last report is forced.
    krvault::ProgressSink folder_sink();

  private:
    core::Core& core_;
    std::string id_;
    std::chrono::nanoseconds last_;  // Core's monotonic clock at the last event sent
};

// ---- the lock job (add.cpp, worker.cpp)

struct LockJob {
    std::string id;
    std::filesystem::path source;  // as examined: the given path, made absolute
    std::filesystem::path target;  // a plain file's locked name; else the source
    bool already_locked = false;
    bool is_folder = false;
};

struct LockCandidate {
    std::filesystem::path path;  // as examined
    std::string given;           // as the user gave it
};

// The outcome record of one call with a reporter; it reports once, when it ends.
class LockReport {
  public:
    LockReport(std::vector<std::string> paths, LockReporter reporter);
    LockReport(const LockReport&) = delete;
    LockReport& operator=(const LockReport&) = delete;
    // Ends the report: paths still unsettled are refused with kNotReached, then the reporter hears.
    ~LockReport();

    void fail_all(std::string_view message);
    void mark_done(std::string_view path, std::string display_name);
    void mark_refused(std::string_view path, std::string message);

  private:
    std::vector<std::string> unsettled_;
    std::vector<std::string> done_;
    std::vector<RefusedPath> refused_;
    LockReporter reporter_;
};

// What the "--lock" result box says.
struct LockResultMessage {
    std::string title;
    std::string text;
    bool warning = false;  // else information

    bool operator==(const LockResultMessage&) const = default;
};
// The box for what was locked (display names) and what was refused (path as given, reason).
LockResultMessage lock_result_message(const std::vector<std::string>& done,
                                      const std::vector<RefusedPath>& refused);
// The first five names joined by ", ", then " and {} more" for the rest.
std::string join_names(const std::vector<std::string>& names);
// The notification thread of the report that made `generation`: after the quiet time (on
// core.services.clock) it takes the batch and shows it, unless a later report arrived meanwhile.
void show_lock_result(core::Core& core, std::uint64_t generation);

// What one worker run owns. Released in this order when it ends: the report, the job, the key.
struct LockWorkerInput {
    std::shared_ptr<core::Core> core;
    std::vector<LockJob> jobs;
    std::vector<LockCandidate> candidates;
    std::unique_ptr<LockReport> report;  // none without a reporter
    std::optional<core::JobGuard> job;
    crypto::Key32 key;
};

void run_lock_worker(LockWorkerInput input);

// A folder locked in place, file by file: the Photos-library guard, the marker written before
// and after, per-file refusals kept, recovery kits left plain. The entry's `addedAt` is left to
// the caller, which owns the clock.
struct FolderLockOutcome {
    core::Entry entry;
    std::vector<std::string> lines;  // refusal lines of its files
    std::vector<std::pair<std::filesystem::path, KitKind>> kits;
};
Expected<FolderLockOutcome, std::string> lock_folder_in_place(const crypto::Key32& key,
                                                              const std::filesystem::path& folder,
                                                              const std::string& id,
                                                              const krvault::ProgressSink& sink);
// A locked file as a folder counts it: no temporary, marker-temporary or previous-version name.
bool is_counted_locked_file(const std::filesystem::path& path);
// The locked files in the folder's whole tree (links not followed; temporary and retired names
// left out).
std::uint64_t count_locked_files(const std::filesystem::path& folder);
// Whether the key opens the first locked file found in the folder (none found: it does).
std::optional<krvault::VaultError> check_folder_key(const crypto::Key32& key,
                                                    const std::filesystem::path& folder);

// ---- locking new files (lock_new.cpp)

// Locks what is new in a listed item: a file's plain twin is added as an item of its own, a
// folder is locked again in place on a worker thread. The caller checks the session first.
Expected<void, std::string> lock_new(core::Core& core, std::string_view id);

}  // namespace kelvaris::vault
