// Helpers shared by the benchmarks: a scratch folder under /tmp, a random key, and large
// files of random bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "crypto/random.hpp"
#include "crypto/secret.hpp"
#include "krvault/format.hpp"
#include "krvault/io.hpp"
#include "krvault/names.hpp"
#include "stream.hpp"

namespace kelvaris::bench {

// Where benchmarks make their folders: /tmp, or the folder KELVARIS_BENCH_DIR names (/dev/shm, say,
// to leave the disk's flushes out of a run on a busy machine).
inline std::filesystem::path scratch_base() {
    const char* chosen = std::getenv("KELVARIS_BENCH_DIR");
    return chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen)
                                                : std::filesystem::path("/tmp");
}

// A fresh folder under scratch_base() (where the files sit in the page cache), removed with
// everything in it when the object goes.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (scratch_base() / "kelvaris-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline crypto::Key32 random_key() {
    crypto::Key32 key;
    crypto::random_bytes(key.span());
    return key;
}

// Writes a new file of `size` random bytes (whole chunks), a chunk at a time. With `flush` it also goes to
// the disk, so that what a benchmark flushes later is only its own writing.
inline void write_random_file(const std::filesystem::path& path, std::uint64_t size, bool flush) {
    auto out = krvault::File::create_new(path);
    if (!out) std::abort();
    crypto::SecretBytes chunk(krvault::kChunkSize);
    for (std::uint64_t done = 0; done < size; done += chunk.size()) {
        crypto::random_bytes(chunk);
        if (!out->write_all(chunk)) std::abort();
    }
    if (flush && !out->sync()) std::abort();
    out->close();
}

// A scratch folder with "plain.bin" in it, the key to lock it with and the path its locked
// form takes.
class PlainFileDir {
  public:
    PlainFileDir(std::uint64_t size, bool flush) { write_random_file(plain_, size, flush); }

    const std::filesystem::path& plain() const { return plain_; }
    const std::filesystem::path& locked() const { return locked_; }
    std::filesystem::path output(const char* name) const { return dir_ / name; }
    const crypto::Key32& key() const { return key_; }

  private:
    ScratchDir dir_;
    std::filesystem::path plain_ = dir_ / "plain.bin";
    std::filesystem::path locked_ = dir_ / "plain.bin.krv";
    crypto::Key32 key_ = random_key();
};

// The tree both folder benchmarks lock: 100 folders of 100 files of 4 KiB random bytes.
inline constexpr int kTreeFolders = 100;
inline constexpr int kTreeFilesPerFolder = 100;
inline constexpr std::size_t kTreeFileSize = 4096;

inline std::filesystem::path make_small_file_tree(const std::filesystem::path& root) {
    std::string content(kTreeFileSize, '\0');
    crypto::random_bytes({reinterpret_cast<std::uint8_t*>(content.data()), content.size()});
    for (int d = 0; d < kTreeFolders; ++d) {
        const std::filesystem::path folder = root / ("folder-" + std::to_string(d));
        std::filesystem::create_directories(folder);
        for (int f = 0; f < kTreeFilesPerFolder; ++f) {
            std::ofstream out(folder / ("file-" + std::to_string(f) + ".txt"), std::ios::binary);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
        }
    }
    return root;
}

}  // namespace kelvaris::bench
