/*
 * Compares blake3_hash and blake3_derive_key with what the separate b3sum tool prints for the same
 * bytes written to a file. It also checks that the streaming Blake3 object, fed in pieces, ends
 * with the one-shot digest. The b3sum helper runs a shell command through popen and reads only the
 * first line of its output.
 */
#include "crypto/blake3.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::crypto {
namespace {

using kelvaris::testing::hex;
using kelvaris::testing::pattern_bytes;

// What the independent b3sum tool prints for a file, in hash or derive-key mode.
std::string b3sum(const std::filesystem::path& file, const std::string& context = {}) {
    std::string command = "b3sum --no-names ";
    if (!context.empty()) command += "--derive-key '" + context + "' ";
    command += "'" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // Returns texts that cannot equal a hex digest, so a missing or failing tool makes the
    // comparison fail with a readable message.
    if (pipe == nullptr) return "popen failed";
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    std::string out = got ? line : "no output";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

class Blake3Test : public kelvaris::testing::TempDirTest {};

TEST_F(Blake3Test, AgreesWithB3sumAcrossChunkBoundaries) {
    const std::string context = "Kelvaris test 2026-12-14 derive";
    // Sizes straddle the 64-byte block and the 1024-byte chunk, then two and three chunks, 8193
    // (one byte past eight chunks) and 102400, a hundred chunks.
    for (std::size_t size : {0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 2049, 3072, 3073, 8193, 102400}) {
        const auto input = pattern_bytes(size);
        const auto file = dir_ / ("in-" + std::to_string(size));
        kelvaris::testing::write_file(file, std::string(input.begin(), input.end()));

        EXPECT_EQ(hex(blake3_hash(input)), b3sum(file)) << "size " << size;
        const Key32 derived = blake3_derive_key(context, input);
        EXPECT_EQ(hex(derived.span()), b3sum(file, context)) << "size " << size;
    }
}

TEST(Blake3StreamTest, PiecewiseUpdatesEqualOneShot) {
    const auto input = pattern_bytes(70000);
    for (std::size_t piece : {1, 7, 1024, 1025, 65536}) {
        Blake3 h;
        // The last piece is whatever remains: with 1024-byte pieces there are 68 full updates and
        // a final one of 368 bytes.
        for (std::size_t at = 0; at < input.size(); at += piece)
            h.update(std::span(input).subspan(at, std::min(piece, input.size() - at)));
        EXPECT_EQ(h.finalize(), blake3_hash(input)) << "piece " << piece;
    }
}

}  // namespace
}  // namespace kelvaris::crypto
