// What the fuzz targets share: how a broken expectation ends the run, a reader that takes
// values from the front of an input, and a private folder for the readers that need a file.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kelvaris::fuzz {

// A broken expectation is a finding: libFuzzer keeps the input that led here as a crash.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz expectation failed: %s\n", what);
    std::abort();
}

inline void expect(bool holds, const char* what) {
    if (!holds) fail(what);
}

using Bytes = std::vector<std::uint8_t>;

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Takes values from the front of the input. Numbers are little-endian; once the input is used
// up every number reads as 0 and every byte string as empty, so any input is a valid case.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

    bool empty() const { return rest_.empty(); }

    std::uint8_t u8() { return static_cast<std::uint8_t>(number(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(number(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }

    // Up to `count` bytes.
    std::span<const std::uint8_t> bytes(std::size_t count) {
        const auto taken = rest_.first(std::min(count, rest_.size()));
        rest_ = rest_.subspan(taken.size());
        return taken;
    }
    std::string_view text(std::size_t count) { return as_text(bytes(count)); }

    std::span<const std::uint8_t> rest() { return bytes(rest_.size()); }

  private:
    std::uint64_t number(std::size_t width) {
        std::uint64_t value = 0;
        const auto taken = bytes(width);
        for (std::size_t i = 0; i < taken.size(); ++i) value |= std::uint64_t{taken[i]} << (8 * i);
        return value;
    }

    std::span<const std::uint8_t> rest_;
};

// A folder of this process's own (mode 0700), in memory where the system lets us write to
// /dev/shm, else in the temporary folder; removed at exit. Each process of a parallel campaign
// gets its own.
inline const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        std::error_code error;
        for (const std::filesystem::path& base :
             {std::filesystem::path("/dev/shm"), std::filesystem::temp_directory_path(error)}) {
            std::string pattern = (base / "kelvaris-fuzz-XXXXXX").string();
            if (::mkdtemp(pattern.data()) != nullptr) return std::filesystem::path(pattern);
        }
        fail("cannot make a scratch folder");
    }();
    static const int removed_at_exit = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
    (void)removed_at_exit;
    return dir;
}

// Replaces the file's content with `bytes`.
inline void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) fail("cannot write a scratch file");
}

}  // namespace kelvaris::fuzz
