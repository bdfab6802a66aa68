// Throughput of read_range: 4 MiB windows at random offsets of a 1 GiB locked file that sits
// in the page cache, as the Safe reads when it streams a large video to the page.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "bench_util.hpp"
#include "crypto/random.hpp"
#include "krvault/format.hpp"
#include "krvault/io.hpp"
#include "krvault/random_access.hpp"

namespace {

namespace fs = std::filesystem;
namespace crypto = kelvaris::crypto;
using namespace krvault;

constexpr std::uint64_t kLockedSize = std::uint64_t{1} << 30;
constexpr std::uint64_t kWindow = std::uint64_t{4} << 20;

// A source of kLockedSize random bytes that never touches the disk.
class RandomSource final : public ByteSource {
  public:
    IoResult<std::size_t> read_up_to(std::span<std::uint8_t> out) override {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), kLockedSize - done_));
        crypto::random_bytes(out.first(n));
        done_ += n;
        return n;
    }

  private:
    std::uint64_t done_ = 0;
};

// The locked file, made once in a folder under /tmp and removed at exit.
class LockedGiB {
  public:
    static LockedGiB& get() {
        static LockedGiB file;
        return file;
    }

    const fs::path& path() const { return path_; }
    const Key32& key() const { return key_; }

  private:
    LockedGiB() {
        auto out = File::create_new(path_);
        if (!out) std::abort();
        RandomSource source;
        const FileInfo info{"video.mp4", kLockedSize, 1700000000, 0, std::nullopt};
        if (!encrypt_stream(key_, info, source, "random", *out, path_)) std::abort();
    }

    kelvaris::bench::ScratchDir dir_;
    fs::path path_ = dir_ / "video.mp4.krv";
    Key32 key_ = kelvaris::bench::random_key();
};

void BM_ReadRandomWindows(benchmark::State& state) {
    LockedGiB& locked = LockedGiB::get();
    auto file = open_random_access(locked.key(), locked.path());
    if (!file) {
        state.SkipWithError(file.error().message().c_str());
        return;
    }
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::uint64_t> offsets(0, kLockedSize - kWindow);
    for (auto _ : state) {
        auto window = read_range(*file, offsets(rng), kWindow);
        if (!window || window->size() != kWindow) state.SkipWithError("read_range failed");
        benchmark::DoNotOptimize(window);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWindow));
}

BENCHMARK(BM_ReadRandomWindows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
