// The vault list at 10,000 items (files with ".krv" paths and folders, names of 20-40 characters):
// loading it at start (`load_vault_state`, goal under 100 ms), one save of it (`save_vault_list`,
// printed), and the Vault page's listing (`list_vault_items`, goal under 200 ms) with how long
// it keeps the vault mutex (goal under 5 ms). That hold is measured from outside: a second thread
// takes the vault mutex again and again while the listing runs, and its longest wait is the hold
// it saw. The listing runs twice: with no item on disk (every row "missing", the stat alone), and
// with 200 real locked files and 20 real locked folders among them, so the disk checks (header,
// plain twin, the folder's marker and walk) run. Core runs on the tests' fakes under /tmp.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "core/meta.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "mutex_probe.hpp"
#include "support/fake_core.hpp"
#include "vault/page.hpp"
#include "vault/vault.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvaris;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 10'000;
constexpr int kRealFiles = 200;
constexpr int kRealFolders = 20;
constexpr int kFilesPerRealFolder = 10;
// One item in ten is a folder.
constexpr int kFolderEvery = 10;

constexpr double kLoadGoalMs = 100;
constexpr double kListGoalMs = 200;
constexpr double kHoldGoalMs = 5;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Names as people give them: a few words, a number, an extension; 20 to 40 characters.
class NameMaker {
  public:
    std::string next(bool folder) {
        static constexpr const char* kWords[] = {
            "Quarterly", "report",  "holiday", "photos", "scan",    "passport", "invoice", "contract",
            "draft",     "final",   "family",  "budget", "tax",     "return",   "medical", "letter",
            "notes",     "meeting", "project", "backup", "receipt", "summer",   "wedding", "insurance"};
        static constexpr const char* kFileEnds[] = {".pdf",  ".docx", ".jpg", ".png",
                                                    ".xlsx", ".txt",  ".heic"};
        const std::size_t target = 20 + pick(21);
        std::string name;
        while (name.size() + 12 < target) {
            if (!name.empty()) name += ' ';
            name += kWords[pick(std::size(kWords))];
        }
        name += ' ' + std::to_string(counter_++);
        if (!folder) name += kFileEnds[pick(std::size(kFileEnds))];
        while (name.size() < target) name.insert(name.begin(), '_');
        return name;
    }

  private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    std::mt19937 random_{20240611};
    int counter_ = 0;
};

bool is_picture(const std::string& name) {
    return name.ends_with(".jpg") || name.ends_with(".png") || name.ends_with(".heic");
}

std::string item_id(int i) {
    char id[32];
    std::snprintf(id, sizeof id, "v-%016llx",
                  0x5eed000000000000ull + static_cast<unsigned long long>(i) * 7919);
    return id;
}

void write_small_file(const fs::path& path, std::size_t size) {
    std::string content(size, 'x');
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A folder of plain files locked as the worker leaves it: files locked, the marker counting them.
bool lock_real_folder(const crypto::Key32& key, const fs::path& folder) {
    fs::create_directories(folder);
    for (int f = 0; f < kFilesPerRealFolder; ++f)
        write_small_file(folder / ("page " + std::to_string(f) + ".txt"), 2048);
    krvault::FolderReport report;
    std::uint64_t already_locked = 0;
    const auto entries = krvault::scan_folder(folder, report, krvault::skip_locked_filter(already_locked));
    if (!krvault::write_folder_marker(folder, already_locked)) return false;
    const auto locked = krvault::process_folder_entries(
        folder, entries, report, {},
        [&](const krvault::FolderEntry& entry, const krvault::ByteProgress& progress) {
            return krvault::lock_entry_step(key, entry, progress);
        });
    return report.failures.empty() &&
           krvault::write_folder_marker(folder, already_locked + locked).has_value();
}

// Core on fakes with setup done, a vault key, and a list of kItems saved in its data folder and
// loaded into memory. With `on_disk`, the first kRealFiles files and kRealFolders folders exist,
// locked; the other items point into a home folder that does not exist.
class BigVault {
  public:
    static BigVault& get(bool on_disk) {
        if (on_disk) {
            static BigVault with(true);
            return with;
        }
        static BigVault without(false);
        return without;
    }

    core::Core& core() { return *core_; }
    const crypto::Key32& key() const { return key_; }
    const fs::path& data_dir() const { return data_dir_; }
    bool ready() const { return ready_; }

  private:
    explicit BigVault(bool on_disk) {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.vault_key.set(key_);
        fs::create_directories(data_dir_);
        const fs::path real = dir_ / "items";
        fs::create_directories(real);
        const fs::path absent = "/home/bench-user-not-here/Documents";

        core::VaultState state;
        state.entries.reserve(kItems);
        NameMaker names;
        int real_files = 0;
        int real_folders = 0;
        std::uint64_t added_at = 1'700'000'000'000;
        for (int i = 0; i < kItems; ++i) {
            const bool folder = i % kFolderEvery == kFolderEvery - 1;
            core::Entry entry;
            entry.id = item_id(i);
            entry.name = names.next(folder);
            entry.kind = folder ? core::EntryKind::folder : core::EntryKind::file;
            // Added in batches: runs of equal times, the batches in order.
            added_at += (i % 7 == 0) ? 60'000 : 0;
            entry.added_at = added_at;
            const fs::path parent = absent / ("Project " + std::to_string(i % 97));
            if (folder) {
                entry.file_count = 3 + static_cast<std::uint64_t>(i % 40);
                if (i % 50 == 49)
                    entry.not_locked = {{"old/notes.txt", "it is in use"}, {"a.lnk", "it is a link"}};
                if (on_disk && real_folders < kRealFolders) {
                    const fs::path path = real / entry.name;
                    if (!lock_real_folder(key_, path)) return;
                    entry.path = path.string();
                    entry.file_count = kFilesPerRealFolder;
                    ++real_folders;
                } else {
                    entry.path = (parent / entry.name).string();
                }
            } else {
                entry.is_image = is_picture(entry.name);
                entry.file_count = 1;
                entry.size = 1000 + static_cast<std::uint64_t>(i) * 313;
                if (on_disk && real_files < kRealFiles) {
                    const fs::path plain = real / entry.name;
                    write_small_file(plain, 4096);
                    auto locked = krvault::lock_file(key_, plain, plain.string() + ".krv");
                    if (!locked) return;
                    entry.path = locked->string();
                    entry.size = 4096;
                    ++real_files;
                } else {
                    entry.path = (parent / (entry.name + ".krv")).string();
                }
            }
            state.entries.push_back(std::move(entry));
        }
        if (on_disk && (real_files != kRealFiles || real_folders != kRealFolders)) return;
        if (!vault::save_vault_list(state, data_dir_, key_)) return;
        core_->vault.state.set(std::move(state));
        ready_ = true;
    }

    kelvaris::testing::FakeServices fakes_;
    kelvaris::testing::TempDir dir_{"/tmp"};
    std::shared_ptr<core::Core> core_ = kelvaris::testing::make_fake_core(fakes_, dir_);
    crypto::Key32 key_ = bench::random_key();
    fs::path data_dir_ = dir_ / "data";
    bool ready_ = false;
};

void VaultLoadState(benchmark::State& state) {
    BigVault& vault = BigVault::get(false);
    if (!vault.ready()) {
        state.SkipWithError("the list was not made");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        core::VaultState loaded = vault::load_vault_state(vault.data_dir(), vault.key());
        state.SetIterationTime(ms_since(start) / 1000);
        if (loaded.entries.size() != kItems || loaded.unreadable) {
            state.SkipWithError("the list did not load whole");
            break;
        }
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["goal_ms"] = kLoadGoalMs;
}

// One save as every change makes it: the list on disk is read and checked, copied to the backup,
// and the new list sealed and written.
void VaultSaveList(benchmark::State& state) {
    BigVault& vault = BigVault::get(false);
    if (!vault.ready()) {
        state.SkipWithError("the list was not made");
        return;
    }
    const core::VaultState copy = vault.core().vault.state.get();
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto saved = vault::save_vault_list(copy, vault.data_dir(), vault.key());
        state.SetIterationTime(ms_since(start) / 1000);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
    }
    std::error_code ignored;
    state.counters["list_MiB"] =
        static_cast<double>(fs::file_size(vault.data_dir() / vault::kListFileName, ignored)) / (1 << 20);
}

void VaultListItems(benchmark::State& state) {
    const bool on_disk = state.range(0) != 0;
    BigVault& vault = BigVault::get(on_disk);
    if (!vault.ready()) {
        state.SkipWithError("the list was not made");
        return;
    }
    double longest_hold = 0;
    double longest_copy = 0;
    std::vector<double> holds;
    {
        bench::MutexProbe probe(vault.core());
        for (auto _ : state) {
            (void)probe.take_longest();
            const auto start = Clock::now();
            auto rows = vault::list_vault_items(vault.core());
            state.SetIterationTime(ms_since(start) / 1000);
            const double hold = probe.take_longest();
            holds.push_back(hold);
            longest_hold = std::max(longest_hold, hold);
            if (!rows || rows->size() != kItems) {
                state.SkipWithError("the listing is not whole");
                break;
            }
            if (on_disk) {
                const auto locked = std::count_if(rows->begin(), rows->end(), [](const vault::VaultRow& row) {
                    return row.status == "locked";
                });
                if (locked != kRealFiles + kRealFolders) {
                    state.SkipWithError("the real items are not listed as locked");
                    break;
                }
            }
            benchmark::DoNotOptimize(rows);
            // Beside it, for comparison: a whole copy of the state under the mutex, more than the
            // listing copies.
            const auto copy_start = Clock::now();
            benchmark::DoNotOptimize(vault.core().vault.state.get());
            longest_copy = std::max(longest_copy, ms_since(copy_start));
        }
    }
    std::sort(holds.begin(), holds.end());
    state.counters["goal_ms"] = kListGoalMs;
    state.counters["hold_median_ms"] = holds.empty() ? 0 : holds[holds.size() / 2];
    state.counters["hold_max_ms"] = longest_hold;
    state.counters["hold_goal_ms"] = kHoldGoalMs;
    state.counters["state_copy_max_ms"] = longest_copy;
}

}  // namespace

BENCHMARK(VaultLoadState)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(VaultSaveList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(VaultListItems)
    ->ArgName("on_disk")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
