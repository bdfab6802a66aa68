// Adding paths to the vault: the checks of the whole call, the examination of each path, the
// listing with `pending` "lock" (saved before anything is encrypted), and the worker's start.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/access.hpp"
#include "crypto/random.hpp"
#include "krvault/folder.hpp"
#include "krvault/format.hpp"
#include "krvault/names.hpp"
#include "vault/locking.hpp"

namespace kelvaris::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSetupNotDone = "Finish setting up Kelvaris first.";
constexpr std::string_view kListUnreadable =
    "Kelvaris's list of locked items can't be read, so nothing can be added to it yet. Open the Vault and "
    "use "
    "Find locked files first.";
// The label under which begin_job registers this call's job.
constexpr std::string_view kJobLabel = "Locking files";

// A path that passed the examination.
struct Candidate {
    // The examined path together with the text the caller gave for it.
    LockCandidate path;
    // A file already in locked form, or a marked folder with no plain files left in it; such a
    // candidate is listed without `pending`.
    bool already_locked = false;
    bool is_folder = false;
    // Stays 0 for folders and for anything that is not a regular file once links are followed.
    std::uint64_t size = 0;  // a file's length
};

// The path to examine: a relative one is taken from the working folder (the "--lock" caller has
// joined it to its sender's folder already).
fs::path examined_path(const std::string& given) {
    fs::path path(given);
    // An empty path stays empty, so examine refuses it as missing.
    if (given.empty() || path.is_absolute()) return path;
    std::error_code error;
    const fs::path here = fs::current_path(error);
    // When the working folder cannot be read, the relative path is kept as given.
    return error ? path : here / path;
}

// The path's last component as text; a folder given with a trailing separator still has one.
std::string last_component(const fs::path& path) {
    // For "/a/b/" the filename is empty, so "b" is taken from the parent; for "/" the result is
    // empty.
    if (path.has_filename()) return path.filename().string();
    if (path.has_relative_path()) return path.parent_path().filename().string();
    return {};
}

// Either a candidate or the reason the path is refused.
std::variant<Candidate, std::string> examine(const core::Core& core, const std::string& given) {
    const fs::path path = examined_path(given);
    struct stat own {};
    // lstat looks at the path itself, so a link that points nowhere still exists here and goes on
    // to check_lockable.
    if (path.empty() || ::lstat(path.c_str(), &own) != 0) return std::string(kNoFileThere);
    if (auto why = check_lockable(core, path)) return std::move(*why);

    struct stat followed {};
    // stat follows links: a link to a file counts as regular and a link to a folder as a folder.
    const bool reachable = ::stat(path.c_str(), &followed) == 0;
    const bool regular = reachable && S_ISREG(followed.st_mode);
    const bool folder = reachable && S_ISDIR(followed.st_mode);

    Candidate candidate{LockCandidate{path, given}, false, folder,
                        regular ? std::uint64_t(followed.st_size) : 0};
    if (regular) {
        // Recovery kit files are refused with the kit's own text rather than locked.
        if (const KitKind kit = is_recovery_kit_file(path); kit != KitKind::neither)
            return std::string(kit_text(kit));
        candidate.already_locked = krvault::is_locked_file(path);
    } else if (folder && krvault::read_folder_marker(path)) {
        candidate.already_locked = plain_files_in_folder(path).empty();
    }
    return candidate;
}

// Folder entries keep Entry's default size and file count; only files set them, each counting as
// one.
core::Entry new_entry(const Candidate& candidate, const fs::path& target, std::uint64_t now_ms) {
    core::Entry entry;
    entry.path = target.string();
    entry.name = last_component(candidate.path.path);
    entry.added_at = now_ms;
    if (candidate.is_folder) {
        entry.kind = core::EntryKind::folder;
    } else {
        entry.kind = core::EntryKind::file;
        entry.is_image = is_image_name(entry.name);
        entry.size = candidate.size;
        entry.file_count = 1;
    }
    if (!candidate.already_locked) entry.pending = core::PendingOp::lock;
    return entry;
}

// Where a file's locked form goes: a free locked name beside it; already locked, itself.
fs::path lock_target(const Candidate& candidate) {
    // Folders are locked in place and already-locked files keep their path; only a plain file gets
    // a new name.
    if (candidate.is_folder || candidate.already_locked) return candidate.path.path;
    return krvault::unique_path(krvault::parent_dir(candidate.path.path),
                                last_component(candidate.path.path));
}

// A path already listed, or waiting in the queue, is not listed again; listed entries compare by
// path text, queued sources as paths.
bool is_queued(const core::VaultState& state, const Candidate& candidate) {
    for (const auto& entry : state.entries)
        if (entry.path == candidate.path.path.string()) return true;
    for (const auto& [id, source] : state.queued)
        if (fs::path(source) == candidate.path.path) return true;
    return false;
}

}  // namespace

Expected<void, std::string> add_to_vault(core::Core& core, const std::vector<std::string>& paths,
                                         LockReporter reporter) {
    std::unique_ptr<LockReport> report;
    if (reporter) report = std::make_unique<LockReport>(paths, std::move(reporter));
    // Fails every path on the report and drops it, so no later step reports again, then returns
    // the text as the call's error.
    const auto refuse_call = [&](std::string_view text) {
        if (report) {
            report->fail_all(text);
            report.reset();
        }
        return unexpected(std::string(text));
    };

    // The call as a whole is refused, in this order, before setup is done, while the list cannot
    // be read, or when no vault key is in memory.
    if (!core::is_setup_done(core.setup.setup_meta)) return refuse_call(kSetupNotDone);
    if (core.vault.state.with([](const core::VaultState& state) { return state.unreadable.has_value(); }))
        return refuse_call(kListUnreadable);
    std::optional<crypto::Key32> key = core.unlock.vault_key.get();
    if (!key) return refuse_call(core::kNoVaultKey);

    std::vector<Candidate> candidates;
    std::vector<std::string> refusal_lines;
    for (const std::string& given : paths) {
        auto examined = examine(core, given);
        if (auto* candidate = std::get_if<Candidate>(&examined)) {
            candidates.push_back(std::move(*candidate));
            continue;
        }
        const std::string& reason = std::get<std::string>(examined);
        std::string line = not_locked_message(fs::path(given), reason);
        if (report) {
            report->mark_refused(given, reason);
        } else {
            emit_text_event(core, "vault://error", line);
        }
        refusal_lines.push_back(std::move(line));
    }

    if (candidates.empty()) {
        report.reset();
        // With no paths at all the call succeeds; with only refusals it fails with their lines
        // joined, for example two refusals give "first line", a newline and "second line".
        if (refusal_lines.empty()) return {};
        std::string joined;
        for (const auto& line : refusal_lines) joined += (joined.empty() ? "" : "\n") + line;
        return unexpected(std::move(joined));
    }

    // A job is started only once at least one candidate exists.
    auto job = core::begin_job(core.jobs.registry, kJobLabel);
    if (!job) return refuse_call(job.error());

    // Listed and saved with `pending` "lock" before any file is touched: a stop from here on is
    // seen at the next start as a lock that did not finish.
    std::vector<LockJob> jobs;
    std::vector<const Candidate*> skipped;
    std::optional<std::string> save_error;
    const std::uint64_t now_ms = core.services.clock->now_ms();
    // Listing, marking busy and queued, and saving happen under one hold of the state lock, so no
    // other call sees the entries half listed.
    core.vault.state.with([&](core::VaultState& state) {
        for (const Candidate& candidate : candidates) {
            // A duplicate is reported as done below instead of being listed twice.
            if (is_queued(state, candidate)) {
                skipped.push_back(&candidate);
                continue;
            }
            const fs::path target = lock_target(candidate);
            core::Entry entry = new_entry(candidate, target, now_ms);
            entry.id = "v-" + crypto::random_hex(8);
            state.busy.insert(entry.id);
            state.queued[entry.id] = candidate.path.path.string();
            jobs.push_back(LockJob{entry.id, candidate.path.path, target, candidate.already_locked,
                                   candidate.is_folder});
            state.entries.push_back(std::move(entry));
        }
        // Nothing new was listed, so nothing is saved.
        if (jobs.empty()) return;
        if (auto saved = save_vault_list(state, core.data_dir, *key); !saved)
            save_error = std::move(saved.error());
    });
    // A failed save is reported, but the worker is still started for what was listed.
    if (save_error) emit_text_event(core, "vault://error", std::string(kSaveFailedPrefix) + *save_error);
    if (report)
        for (const Candidate* candidate : skipped)
            report->mark_done(candidate->path.given, item_display_name(candidate->path.path));
    // Sent even when every candidate was skipped.
    core.services.shell->emit_all("vault://changed", nullptr);

    // Shared so that the catch block can still reach the input after the thread failed to start.
    auto input = std::make_shared<LockWorkerInput>();
    // The detached worker holds its own reference to Core.
    input->core = core.shared_from_this();
    input->jobs = std::move(jobs);
    // Holds every candidate's path, the skipped ones included.
    for (Candidate& candidate : candidates) input->candidates.push_back(std::move(candidate.path));
    input->report = std::move(report);
    input->job = std::move(*job);
    input->key = *key;
    // The local copy of the key is dropped; only the worker's input keeps one.
    key.reset();
    try {
        std::thread([input] { run_lock_worker(std::move(*input)); }).detach();
    } catch (const std::system_error& error) {
        // Nothing will lock what was listed: take it off again, then release what the worker
        // would have, in its order for a run that never began.
        core.vault.state.with([&](core::VaultState& state) {
            // Listed entries are removed by id from busy, queued and the entries.
            for (const LockJob& listed : input->jobs) {
                state.busy.erase(listed.id);
                state.queued.erase(listed.id);
                std::erase_if(state.entries, [&](const core::Entry& e) { return e.id == listed.id; });
            }
            // Saved only when something had been listed; a failure of this save is ignored.
            if (!input->jobs.empty()) (void)save_vault_list(state, core.data_dir, input->key);
        });
        input->job.reset();
        input->report.reset();
        // The input's copy of the key is overwritten with a value-initialized key.
        input->key = crypto::Key32{};
        std::fprintf(stderr, "vault: the lock worker did not start: %s\n", error.what());
        core.services.shell->emit_all("vault://changed", nullptr);
        // The listed items were taken back off, and the call fails with the thread error's text.
        return unexpected("Kelvaris could not start locking: " + std::string(error.what()));
    }
    return {};
}

}  // namespace kelvaris::vault
