// Using locked items through the vault beside krvault alone, each pair measured in the same
// iteration so that a loaded machine slows both alike:
// - a 1 GiB file: opening it (`vault_open` and its worker) beside `decrypt_to` (goal: at most
//   1.1 times), and sealing an edited copy back (`sync_opened_items`) beside `lock_file` of the
//   same bytes (goal: at most 1.6 times, the snapshot costs a copy); the resident memory's growth
//   while each runs (goal: flat, a few MiB of buffers);
// - a folder of 10,000 files of 4 KiB: opening it beside decrypting every file with krvault's walk,
//   and unlocking it for good (`vault_unlock`) beside krvault's folder unlock (goal: at most 10 %
//   more each); sealing it back with nothing edited (goal: under 1 s) and with one file edited
//   (about one file's cost more);
// - Find locked files (`vault_scan`) over 10,000 locked files, warm cache (goal: under 2 s);
// - the open-files probe on Linux (every descriptor of this user's processes) over the opened
//   folder.
// Each vault benchmark also gives the longest hold of the vault mutex meanwhile. Core runs on the
// tests' fakes; the files sit under /tmp (or KELVARIS_BENCH_DIR). No benchmark fails on a goal: it prints.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "bench_util.hpp"
#include "commands/dispatcher.hpp"
#include "core/meta.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/names.hpp"
#include "mutex_probe.hpp"
#include "support/fake_core.hpp"
#include "support/fake_shell.hpp"
#include "vault/commands.hpp"
#include "vault/vault.hpp"
#if __has_include("platform/linux/proc_open_files.hpp")
#include "platform/linux/proc_open_files.hpp"
#define KELVARIS_BENCH_OPEN_FILES_PROBE 1
#endif

namespace {

namespace fs = std::filesystem;
using namespace kelvaris;
using Clock = std::chrono::steady_clock;
using commands::Json;

constexpr std::uint64_t kBigFileSize = std::uint64_t{1} << 30;
constexpr std::uint64_t kTreeFiles = std::uint64_t{bench::kTreeFolders} * bench::kTreeFilesPerFolder;
constexpr std::string_view kBigId = "v-00000000000000b1";
constexpr std::string_view kTreeId = "v-00000000000000f1";

constexpr double kOpenGoalRatio = 1.1;
constexpr double kSealGoalRatio = 1.6;
constexpr double kTreeGoalRatio = 1.1;
constexpr double kSealUnchangedGoalS = 1;
constexpr double kFindGoalS = 2;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The peak resident memory of this process while the object lives, sampled every 2 ms.
class ResidentPeak {
  public:
    ResidentPeak() : base_(resident_bytes()), peak_(base_) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                const std::uint64_t now = resident_bytes();
                if (now > peak_.load()) peak_ = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~ResidentPeak() { stop(); }
    ResidentPeak(const ResidentPeak&) = delete;
    ResidentPeak& operator=(const ResidentPeak&) = delete;

    // How far above the start it went, in MiB.
    double growth_mib() {
        stop();
        return static_cast<double>(peak_.load() - base_) / (1 << 20);
    }

  private:
    static std::uint64_t resident_bytes() {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t size = 0;
        std::uint64_t resident = 0;
        statm >> size >> resident;
        return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    std::uint64_t base_;
    std::atomic<std::uint64_t> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What one vault benchmark gathers over its iterations, beside krvault's time for the same work.
struct Tally {
    double vault_s = 0;
    double krvault_s = 0;
    double longest_hold_ms = 0;
    std::optional<double> resident_growth_mib;  // measured for the 1 GiB file only

    void report(benchmark::State& state, double goal_ratio) const {
        const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
        if (krvault_s > 0) {
            state.counters["krvault_ms"] = krvault_s / n * 1000;
            state.counters["ratio"] = vault_s / krvault_s;
            state.counters["goal_ratio"] = goal_ratio;
        }
        state.counters["longest_hold_ms"] = longest_hold_ms;
        if (resident_growth_mib) state.counters["rss_growth_MiB"] = *resident_growth_mib;
    }
};

// Core on fakes with setup done, the session unlocked and a vault key, its folders in a scratch
// folder, and the Vault page's commands as the page calls them.
class VaultUse {
  public:
    explicit VaultUse(const crypto::Key32& key) : key_(key) {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked = true;
        core_->unlock.vault_key.set(key_);
        dispatcher_->manage(core_);
    }

    core::Core& core() { return *core_; }
    fs::path session() const { return core_->local_data_dir / "session"; }

    // The list holds these items only, saved.
    bool list(std::vector<core::Entry> entries) {
        return core_->vault.state.with([&](core::VaultState& state) {
            state = core::VaultState{};
            state.entries = std::move(entries);
            return vault::save_vault_list(state, core_->data_dir, key_).has_value();
        });
    }

    std::optional<Json> call(const std::string& command, Json args) {
        auto answer = kelvaris::testing::invoke(handler_, command, std::move(args));
        if (!answer) return std::nullopt;
        return *answer;
    }

    void wait_for_workers() {
        while (!core_->jobs.registry->empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    // Opens the item and waits until its copies are made and recorded.
    bool open(std::string_view id) {
        if (!call("vault_open", {{"id", id}})) return false;
        wait_for_workers();
        return core_->vault.state.with(
            [&](const core::VaultState& state) { return state.opened.contains(std::string(id)); });
    }
    std::optional<core::OpenedItem> opened(std::string_view id) {
        return core_->vault.state.with([&](const core::VaultState& state) -> std::optional<core::OpenedItem> {
            const auto found = state.opened.find(std::string(id));
            if (found == state.opened.end()) return std::nullopt;
            return found->second;
        });
    }
    // Forgets an opened item and removes its copies without sealing them back.
    void drop_opened(std::string_view id) {
        core_->vault.state.with([&](core::VaultState& state) { state.opened.erase(std::string(id)); });
        std::error_code ignored;
        fs::remove_all(session() / id, ignored);
    }

  private:
    kelvaris::testing::FakeServices fakes_;
    kelvaris::testing::TempDir dir_{bench::scratch_base()};
    crypto::Key32 key_;
    std::shared_ptr<core::Core> core_ = kelvaris::testing::make_fake_core(fakes_, dir_);
    std::shared_ptr<commands::Dispatcher> dispatcher_ =
        std::make_shared<commands::Dispatcher>(fakes_.runtime, vault::vault_commands());
    shell::InvokeHandler handler_ = commands::make_invoke_handler(dispatcher_);
};

core::Entry file_entry(const fs::path& locked, std::string name, std::uint64_t size) {
    core::Entry entry;
    entry.id = std::string(kBigId);
    entry.path = locked.string();
    entry.name = std::move(name);
    entry.kind = core::EntryKind::file;
    entry.size = size;
    entry.file_count = 1;
    entry.added_at = 1;
    return entry;
}

core::Entry folder_entry(const fs::path& folder, std::uint64_t files) {
    core::Entry entry;
    entry.id = std::string(kTreeId);
    entry.path = folder.string();
    entry.name = folder.filename().string();
    entry.kind = core::EntryKind::folder;
    entry.file_count = files;
    entry.added_at = 1;
    return entry;
}

// Changes 4 KiB in the middle of a copy, as an app saving in place would.
bool edit_in_place(const fs::path& copy) {
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string block(4096, 'e');
    const off_t middle = static_cast<off_t>(fs::file_size(copy) / 2);
    const bool written =
        ::pwrite(fd, block.data(), block.size(), middle) == static_cast<ssize_t>(block.size());
    return ::close(fd) == 0 && written;
}

// ---- a 1 GiB file

// A locked file of 1 GiB random bytes, made once.
class BigLocked {
  public:
    static BigLocked& get() {
        static BigLocked made;
        return made;
    }
    bool ready() const { return ready_; }
    const fs::path& locked() const { return locked_; }
    const crypto::Key32& key() const { return key_; }
    fs::path output(const char* name) const { return dir_ / name; }

  private:
    BigLocked() {
        bench::write_random_file(dir_ / "big.bin", kBigFileSize, true);
        ready_ = krvault::lock_file(key_, dir_ / "big.bin", locked_).has_value();
    }

    bench::ScratchDir dir_;
    fs::path locked_ = dir_ / "big.bin.krv";
    crypto::Key32 key_ = bench::random_key();
    bool ready_ = false;
};

void VaultOpenBigFile(benchmark::State& state) {
    BigLocked& big = BigLocked::get();
    VaultUse vault(big.key());
    if (!big.ready() || !vault.list({file_entry(big.locked(), "big.bin", kBigFileSize)})) {
        state.SkipWithError("the locked file was not made");
        return;
    }
    const fs::path out = big.output("out");
    Tally tally;
    for (auto _ : state) {
        std::error_code ignored;
        fs::remove_all(out, ignored);
        const auto base_start = Clock::now();
        const auto copy = krvault::decrypt_to(big.key(), big.locked(), out);
        const double base = seconds_since(base_start);
        fs::remove_all(out, ignored);
        if (!copy) {
            state.SkipWithError(copy.error().message().c_str());
            break;
        }

        bench::MutexProbe probe(vault.core());
        ResidentPeak resident;
        const auto start = Clock::now();
        const bool opened = vault.open(kBigId);
        const double took = seconds_since(start);
        tally.resident_growth_mib = std::max(tally.resident_growth_mib.value_or(0), resident.growth_mib());
        tally.longest_hold_ms = std::max(tally.longest_hold_ms, probe.take_longest());
        if (!opened) {
            state.SkipWithError("the vault did not open the file");
            break;
        }
        state.SetIterationTime(took);
        tally.vault_s += took;
        tally.krvault_s += base;
        vault.drop_opened(kBigId);
    }
    tally.report(state, kOpenGoalRatio);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFileSize));
}

void VaultSealBigFileEdited(benchmark::State& state) {
    BigLocked& big = BigLocked::get();
    VaultUse vault(big.key());
    if (!big.ready() || !vault.list({file_entry(big.locked(), "big.bin", kBigFileSize)})) {
        state.SkipWithError("the locked file was not made");
        return;
    }
    const fs::path out = big.output("out");
    Tally tally;
    for (auto _ : state) {
        // krvault alone: lock_file of the same bytes.
        std::error_code ignored;
        fs::remove_all(out, ignored);
        const auto plain = krvault::decrypt_to(big.key(), big.locked(), out);
        if (!plain) {
            state.SkipWithError(plain.error().message().c_str());
            break;
        }
        const auto base_start = Clock::now();
        const auto relocked = krvault::lock_file(big.key(), *plain, out / "again.krv");
        const double base = seconds_since(base_start);
        fs::remove_all(out, ignored);
        if (!relocked) {
            state.SkipWithError(relocked.error().message().c_str());
            break;
        }

        if (!vault.open(kBigId)) {
            state.SkipWithError("the vault did not open the file");
            break;
        }
        const auto item = vault.opened(kBigId);
        if (!item || !edit_in_place(item->opened)) {
            state.SkipWithError("the copy could not be edited");
            break;
        }
        bench::MutexProbe probe(vault.core());
        ResidentPeak resident;
        const auto start = Clock::now();
        const vault::SyncReport report = vault::sync_opened_items(vault.core());
        const double took = seconds_since(start);
        tally.resident_growth_mib = std::max(tally.resident_growth_mib.value_or(0), resident.growth_mib());
        tally.longest_hold_ms = std::max(tally.longest_hold_ms, probe.take_longest());
        if (report != vault::SyncReport{1, 0, 0, 0, 0}) {
            state.SkipWithError("the edit was not sealed back");
            break;
        }
        state.SetIterationTime(took);
        tally.vault_s += took;
        tally.krvault_s += base;
    }
    tally.report(state, kSealGoalRatio);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFileSize));
}

// ---- a folder of 10,000 files of 4 KiB

// Locks every file of the folder in place and marks it, as the lock worker leaves it.
bool lock_tree(const crypto::Key32& key, const fs::path& root) {
    krvault::FolderReport report;
    std::uint64_t already_locked = 0;
    const auto entries = krvault::scan_folder(root, report, krvault::skip_locked_filter(already_locked));
    if (!krvault::write_folder_marker(root, already_locked)) return false;
    const auto locked = krvault::process_folder_entries(
        root, entries, report, {},
        [&](const krvault::FolderEntry& entry, const krvault::ByteProgress& progress) {
            return krvault::lock_entry_step(key, entry, progress);
        });
    return report.failures.empty() && locked == kTreeFiles &&
           krvault::write_folder_marker(root, already_locked + locked).has_value();
}

// A fresh locked tree at `root` (what was there goes).
bool make_locked_tree(const crypto::Key32& key, const fs::path& root) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
    bench::make_small_file_tree(root);
    return lock_tree(key, root);
}

// krvault alone, as opening does it: every locked file of the folder decrypted into `out`, at its
// place in the folder.
bool decrypt_tree(const crypto::Key32& key, const fs::path& root, const fs::path& out) {
    krvault::FolderReport report;
    const auto entries = krvault::scan_folder(root, report, krvault::locked_only_filter());
    const auto done = krvault::process_folder_entries(
        root, entries, report, {}, [&](const krvault::FolderEntry& entry, const krvault::ByteProgress&) {
            auto copy =
                krvault::decrypt_to(key, entry.path, out / entry.path.parent_path().lexically_relative(root));
            if (!copy) return krvault::Result<void>(krvault::fail(std::move(copy).error()));
            return krvault::Result<void>{};
        });
    return report.failures.empty() && done == kTreeFiles;
}

// krvault alone, as the unlock worker does it: every file unlocked in place, then the marker goes.
bool unlock_tree(const crypto::Key32& key, const fs::path& root) {
    krvault::FolderReport report;
    const auto entries = krvault::scan_folder(root, report, krvault::locked_only_filter());
    const auto done = krvault::process_folder_entries(
        root, entries, report, {}, [&](const krvault::FolderEntry& entry, const krvault::ByteProgress&) {
            return krvault::unlock_entry_step(key, entry);
        });
    return report.failures.empty() && done == kTreeFiles &&
           krvault::remove_file(root / krvault::kFolderMarkerName).has_value();
}

void report_files(benchmark::State& state) {
    state.counters["files_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kTreeFiles), benchmark::Counter::kIsRate);
}

void VaultOpenTree(benchmark::State& state) {
    const bench::ScratchDir scratch;
    const crypto::Key32 key = bench::random_key();
    const fs::path root = scratch / "tree";
    VaultUse vault(key);
    if (!make_locked_tree(key, root) || !vault.list({folder_entry(root, kTreeFiles)})) {
        state.SkipWithError("the locked folder was not made");
        return;
    }
    Tally tally;
    for (auto _ : state) {
        std::error_code ignored;
        fs::remove_all(scratch / "out", ignored);
        const auto base_start = Clock::now();
        const bool decrypted = decrypt_tree(key, root, scratch / "out");
        const double base = seconds_since(base_start);
        fs::remove_all(scratch / "out", ignored);
        if (!decrypted) {
            state.SkipWithError("krvault did not decrypt every file");
            break;
        }

        bench::MutexProbe probe(vault.core());
        const auto start = Clock::now();
        const bool opened = vault.open(kTreeId);
        const double took = seconds_since(start);
        tally.longest_hold_ms = std::max(tally.longest_hold_ms, probe.take_longest());
        const auto item = vault.opened(kTreeId);
        if (!opened || !item || item->files.size() != kTreeFiles) {
            state.SkipWithError("the vault did not open every file");
            break;
        }
        state.SetIterationTime(took);
        tally.vault_s += took;
        tally.krvault_s += base;
        vault.drop_opened(kTreeId);
    }
    tally.report(state, kTreeGoalRatio);
    report_files(state);
}

void VaultUnlockTree(benchmark::State& state) {
    const bench::ScratchDir scratch;
    const crypto::Key32 key = bench::random_key();
    const fs::path root = scratch / "tree";
    VaultUse vault(key);
    Tally tally;
    for (auto _ : state) {
        if (!make_locked_tree(key, root)) {
            state.SkipWithError("the locked folder was not made");
            break;
        }
        const auto base_start = Clock::now();
        const bool unlocked = unlock_tree(key, root);
        const double base = seconds_since(base_start);
        if (!unlocked) {
            state.SkipWithError("krvault did not unlock every file");
            break;
        }

        if (!make_locked_tree(key, root) || !vault.list({folder_entry(root, kTreeFiles)})) {
            state.SkipWithError("the locked folder was not made");
            break;
        }
        bench::MutexProbe probe(vault.core());
        const auto start = Clock::now();
        const auto answer = vault.call("vault_unlock", {{"id", kTreeId}});
        vault.wait_for_workers();
        const double took = seconds_since(start);
        tally.longest_hold_ms = std::max(tally.longest_hold_ms, probe.take_longest());
        if (!answer || answer->value("ok", false) != true) {
            state.SkipWithError("the vault did not unlock every file");
            break;
        }
        state.SetIterationTime(took);
        tally.vault_s += took;
        tally.krvault_s += base;
    }
    tally.report(state, kTreeGoalRatio);
    report_files(state);
}

// Sealing the opened folder back with nothing edited (0) or one file edited (1).
void VaultSealTree(benchmark::State& state) {
    const bool edit = state.range(0) != 0;
    const bench::ScratchDir scratch;
    const crypto::Key32 key = bench::random_key();
    const fs::path root = scratch / "tree";
    VaultUse vault(key);
    if (!make_locked_tree(key, root) || !vault.list({folder_entry(root, kTreeFiles)})) {
        state.SkipWithError("the locked folder was not made");
        return;
    }
    Tally tally;
    for (auto _ : state) {
        const auto opened = vault.open(kTreeId) ? vault.opened(kTreeId) : std::nullopt;
        if (!opened || opened->files.empty()) {
            state.SkipWithError("the vault did not open the folder");
            break;
        }
        if (edit && !edit_in_place(opened->files[opened->files.size() / 2].plain)) {
            state.SkipWithError("the copy could not be edited");
            break;
        }
        bench::MutexProbe probe(vault.core());
        const auto start = Clock::now();
        const vault::SyncReport report = vault::sync_opened_items(vault.core());
        const double took = seconds_since(start);
        tally.longest_hold_ms = std::max(tally.longest_hold_ms, probe.take_longest());
        if (report != vault::SyncReport{edit ? 1u : 0u, 0, 0, 0, 0}) {
            state.SkipWithError("the sealing back did not do what it should");
            break;
        }
        state.SetIterationTime(took);
        tally.vault_s += took;
    }
    tally.report(state, 0);
    if (!edit) state.counters["goal_s"] = kSealUnchangedGoalS;
}

// The open-files probe over the opened folder's 10,000 copies: every descriptor of this user's
// processes is looked at.
void OpenFilesProbe(benchmark::State& state) {
#ifdef KELVARIS_BENCH_OPEN_FILES_PROBE
    const bench::ScratchDir scratch;
    const crypto::Key32 key = bench::random_key();
    const fs::path root = scratch / "tree";
    VaultUse vault(key);
    if (!make_locked_tree(key, root) || !vault.list({folder_entry(root, kTreeFiles)}) ||
        !vault.open(kTreeId)) {
        state.SkipWithError("the opened folder was not made");
        return;
    }
    const auto probe = platform::make_proc_open_files();
    const fs::path folder = vault.session() / kTreeId;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool held = probe->held_open_below(folder);
        state.SetIterationTime(seconds_since(start));
        if (held) {
            state.SkipWithError("a copy is held open");
            break;
        }
    }
#else
    state.SkipWithError("this build has no open-files probe");
#endif
}

// ---- Find locked files

// 10,000 locked files of 4 KiB, each an item of its own, in 100 folders.
bool lock_every_file(const crypto::Key32& key, const fs::path& root) {
    bench::make_small_file_tree(root);
    std::uint64_t locked = 0;
    for (const auto& file : fs::recursive_directory_iterator(root)) {
        if (!file.is_regular_file()) continue;
        const fs::path plain = file.path();
        if (krvault::is_locked_file(plain)) continue;
        if (!krvault::lock_file(key, plain,
                                plain.parent_path() / krvault::locked_file_name(plain.filename().string())))
            return false;
        ++locked;
    }
    return locked == kTreeFiles;
}

void VaultFindLockedFiles(benchmark::State& state) {
    const bench::ScratchDir scratch;
    const crypto::Key32 key = bench::random_key();
    const fs::path root = scratch / "found";
    VaultUse vault(key);
    if (!lock_every_file(key, root)) {
        state.SkipWithError("the locked files were not made");
        return;
    }
    const Json args{{"dir", root.string()}};
    // The cache warm: one walk before any is timed.
    if (!vault.list({}) || !vault.call("vault_scan", args)) {
        state.SkipWithError("the first walk failed");
        return;
    }
    Tally tally;
    for (auto _ : state) {
        if (!vault.list({})) {
            state.SkipWithError("the list could not be emptied");
            break;
        }
        bench::MutexProbe probe(vault.core());
        const auto start = Clock::now();
        const auto answer = vault.call("vault_scan", args);
        vault.wait_for_workers();
        const double took = seconds_since(start);
        tally.longest_hold_ms = std::max(tally.longest_hold_ms, probe.take_longest());
        if (!answer || answer->value("added", std::uint64_t{0}) != kTreeFiles) {
            state.SkipWithError("the walk did not find every locked file");
            break;
        }
        state.SetIterationTime(took);
    }
    tally.report(state, 0);
    state.counters["goal_s"] = kFindGoalS;
}

}  // namespace

BENCHMARK(VaultOpenBigFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(VaultSealBigFileEdited)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(VaultOpenTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(VaultUnlockTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(VaultSealTree)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OpenFilesProbe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(VaultFindLockedFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
