// Folder lock of many small files: 10,000 files of 4 KiB in a tree of 100 sub-folders under
// /tmp, walked, marked and locked as the vault does it. The figure is files per second; each
// lock flushes its file and folder to the disk, so the disk sets the pace.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "bench_util.hpp"
#include "crypto/random.hpp"
#include "krvault/folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace crypto = kelvaris::crypto;
using namespace krvault;

void BM_LockFolderOfSmallFiles(benchmark::State& state) {
    const kelvaris::bench::ScratchDir scratch;
    const Key32 key = kelvaris::bench::random_key();
    std::uint64_t locked_files = 0;

    for (auto _ : state) {
        std::error_code ignored;
        fs::remove_all(scratch / "tree", ignored);
        const fs::path root = kelvaris::bench::make_small_file_tree(scratch / "tree");
        const auto start = std::chrono::steady_clock::now();

        FolderReport report;
        std::uint64_t already_locked = 0;
        const auto entries = scan_folder(root, report, skip_locked_filter(already_locked));
        if (!write_folder_marker(root, already_locked)) state.SkipWithError("marker not written");
        const auto locked = process_folder_entries(
            root, entries, report, {}, [&](const FolderEntry& entry, const ByteProgress& progress) {
                return lock_entry_step(key, entry, progress);
            });
        if (!write_folder_marker(root, already_locked + locked)) state.SkipWithError("marker not written");
        if (!report.failures.empty() ||
            locked != std::uint64_t{kelvaris::bench::kTreeFolders} * kelvaris::bench::kTreeFilesPerFolder)
            state.SkipWithError("not every file was locked");
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        locked_files += locked;
    }
    state.counters["files_per_second"] =
        benchmark::Counter(static_cast<double>(locked_files), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LockFolderOfSmallFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
