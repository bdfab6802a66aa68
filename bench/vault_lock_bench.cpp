// Locking through the vault next to krvault alone: a 1 GiB file through add_to_vault and its
// lock worker (listing, the saves of the list, events) against lock_file of the same file; and a
// tree of 10,000 files of 4 KiB in 100 folders through the worker against krvault's folder lock
// (walk, marker, lock, marker). Each pair shows what the vault adds around the library. Core runs
// on the tests' fakes; the files sit under /tmp and every lock flushes them to the disk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "bench_util.hpp"
#include "core/meta.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "support/fake_core.hpp"
#include "vault/vault.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvaris;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBigFileSize = std::uint64_t{1} << 30;

// Core on fakes with setup done and a vault key, its folders in a scratch folder.
class VaultCore {
  public:
    VaultCore() {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.vault_key.set(key_);
    }

    core::Core& core() { return *core_; }
    const crypto::Key32& key() const { return key_; }

    // Adds the path and waits until its worker has ended; the seconds it took, or none.
    std::optional<double> add_and_wait(const fs::path& path) {
        const auto start = Clock::now();
        if (!vault::add_to_vault(*core_, {path.string()})) return std::nullopt;
        while (!core_->jobs.registry->empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Forgets every item, so the next add lists the path anew.
    void forget_all() {
        core_->vault.state.with([](core::VaultState& state) { state = core::VaultState{}; });
    }

  private:
    kelvaris::testing::FakeServices fakes_;
    kelvaris::testing::TempDir dir_{"/tmp"};
    std::shared_ptr<core::Core> core_ = kelvaris::testing::make_fake_core(fakes_, dir_);
    crypto::Key32 key_ = bench::random_key();
};

class BigFile : public bench::PlainFileDir {
  public:
    static BigFile& get() {
        static BigFile file;
        return file;
    }

  private:
    BigFile() : PlainFileDir(kBigFileSize, true) {}
};

void report_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kBigFileSize));
}

void BM_BigFileThroughTheVault(benchmark::State& state) {
    BigFile& files = BigFile::get();
    VaultCore vault;
    vault.core().unlock.vault_key.set(files.key());
    for (auto _ : state) {
        const auto took = vault.add_and_wait(files.plain());
        if (!took || !krvault::is_locked_file(files.locked())) {
            state.SkipWithError("the vault did not lock the file");
            break;
        }
        state.SetIterationTime(*took);
        if (!krvault::unlock_file(files.key(), files.locked())) {
            state.SkipWithError("unlock failed");
            break;
        }
        vault.forget_all();
    }
    report_bytes(state);
}

void BM_BigFileThroughKrvault(benchmark::State& state) {
    BigFile& files = BigFile::get();
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto locked = krvault::lock_file(files.key(), files.plain(), files.locked());
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (!locked) {
            state.SkipWithError(locked.error().message().c_str());
            break;
        }
        state.SetIterationTime(took);
        if (!krvault::unlock_file(files.key(), files.locked())) {
            state.SkipWithError("unlock failed");
            break;
        }
    }
    report_bytes(state);
}

constexpr std::uint64_t kTreeFiles = std::uint64_t{bench::kTreeFolders} * bench::kTreeFilesPerFolder;

void report_files(benchmark::State& state, std::uint64_t files) {
    state.counters["files_per_second"] =
        benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}

void BM_TreeThroughTheVault(benchmark::State& state) {
    const bench::ScratchDir scratch;
    VaultCore vault;
    std::uint64_t locked_files = 0;
    for (auto _ : state) {
        std::error_code ignored;
        fs::remove_all(scratch / "tree", ignored);
        const fs::path root = bench::make_small_file_tree(scratch / "tree");
        const auto took = vault.add_and_wait(root);
        const auto marker = krvault::read_folder_marker(root);
        if (!took || !marker || marker->file_count != kTreeFiles) {
            state.SkipWithError("the vault did not lock every file");
            break;
        }
        state.SetIterationTime(*took);
        locked_files += marker->file_count;
        vault.forget_all();
    }
    report_files(state, locked_files);
}

void BM_TreeThroughKrvault(benchmark::State& state) {
    const bench::ScratchDir scratch;
    const crypto::Key32 key = bench::random_key();
    std::uint64_t locked_files = 0;
    for (auto _ : state) {
        std::error_code ignored;
        fs::remove_all(scratch / "tree", ignored);
        const fs::path root = bench::make_small_file_tree(scratch / "tree");
        const auto start = Clock::now();
        krvault::FolderReport report;
        std::uint64_t already_locked = 0;
        const auto entries = krvault::scan_folder(root, report, krvault::skip_locked_filter(already_locked));
        if (!krvault::write_folder_marker(root, already_locked)) state.SkipWithError("marker not written");
        const auto locked = krvault::process_folder_entries(
            root, entries, report, {},
            [&](const krvault::FolderEntry& entry, const krvault::ByteProgress& progress) {
                return krvault::lock_entry_step(key, entry, progress);
            });
        if (!krvault::write_folder_marker(root, already_locked + locked))
            state.SkipWithError("marker not written");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!report.failures.empty() || locked != kTreeFiles) {
            state.SkipWithError("not every file was locked");
            break;
        }
        locked_files += locked;
    }
    report_files(state, locked_files);
}

}  // namespace

BENCHMARK(BM_BigFileThroughTheVault)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BigFileThroughKrvault)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TreeThroughTheVault)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TreeThroughKrvault)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
