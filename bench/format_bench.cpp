// Throughput of locking and unlocking a 256 MiB file that sits in the page cache, next to
// the bare primitives (BLAKE3 + XChaCha20-Poly1305 in 64 KiB chunks) over the same bytes, so
// that the cost of the format itself shows. The "WithFileIo" baselines read and write the
// same files as the format does; the "InMemory" baselines show the primitives alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "bench_util.hpp"
#include "crypto/aead.hpp"
#include "crypto/blake3.hpp"
#include "crypto/random.hpp"
#include "krvault/format.hpp"
#include "krvault/io.hpp"

namespace {

namespace fs = std::filesystem;
namespace crypto = kelvaris::crypto;
using namespace krvault;

// 256 << 20 is 268,435,456 bytes. Every benchmark reports this plain size per iteration, even when
// it reads the longer locked file, so the rates compare directly.
constexpr std::size_t kFileSize = std::size_t{256} << 20;

// The plain file and its locked form, made once in a folder under /tmp and removed at exit.
class Files : public kelvaris::bench::PlainFileDir {
  public:
    // The function-local static is built on the first call, which each benchmark makes before its
    // timed loop. So the 256 MiB plain file and its encryption are made once and are never timed.
    static Files& get() {
        static Files files;
        return files;
    }

    std::uint32_t header_length() const { return header_length_; }

  private:
    Files() : PlainFileDir(kFileSize, false) {
        auto source = File::open_read(plain());
        auto destination = File::create_new(locked());
        // The process aborts because no benchmark can run without both files, and the constructor
        // has no State to report an error to.
        if (!source || !destination) std::abort();
        const FileInfo info{"plain.bin", kFileSize, 1700000000, 0, std::nullopt};
        if (!encrypt_stream(key(), info, *source, plain(), *destination, locked())) std::abort();
        // This assumes the stored header is the info's JSON text sealed with one tag.
        // BM_PrimitivesDecryptWithFileIo relies on this length to find where the body starts.
        header_length_ = static_cast<std::uint32_t>(file_info_to_json(info)->size() + kTagSize);
    }

    std::uint32_t header_length_ = 0;
};

// Any earlier output is removed first, so each iteration's create_new starts with no file. A
// failed remove, as on the first run when there is nothing to remove, is ignored.
File fresh_output(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
    auto file = File::create_new(path);
    if (!file) std::abort();
    return std::move(*file);
}

// The rate is iterations × kFileSize. For example, 10 iterations count 2,684,354,560 bytes.
void report(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kFileSize));
}

void BM_EncryptStream(benchmark::State& state) {
    Files& files = Files::get();
    const fs::path output = files.output("format.krv");
    const FileInfo info{"plain.bin", kFileSize, 1700000000, 0, std::nullopt};
    for (auto _ : state) {
        auto source = File::open_read(files.plain());
        File destination = fresh_output(output);
        // The progress callback only hands n to DoNotOptimize, so its calls are timed but add no
        // work.
        auto hash = encrypt_stream(files.key(), info, *source, files.plain(), destination, output,
                                   [](std::uint64_t n) { benchmark::DoNotOptimize(n); });
        // SkipWithError does not leave the loop, so the rest of the iteration still runs.
        if (!hash) state.SkipWithError(hash.error().message().c_str());
        benchmark::DoNotOptimize(hash);
    }
    report(state);
}

void BM_PrimitivesEncryptWithFileIo(benchmark::State& state) {
    Files& files = Files::get();
    const fs::path output = files.output("primitives.krv");
    for (auto _ : state) {
        auto source = File::open_read(files.plain());
        File destination = fresh_output(output);
        crypto::XChaCha20Poly1305 cipher(files.key().span());
        crypto::Blake3 hasher;
        auto nonce = crypto::random_array<24>();
        // One buffer of a sealed chunk's size serves both directions. A chunk is read into its
        // first kChunkSize bytes and encrypted in place into the first got + kTagSize bytes.
        crypto::SecretBytes buffer(kSealedChunkSize);
        for (std::uint32_t index = 0;; ++index) {
            const auto got = source->read_up_to(std::span<std::uint8_t>(buffer).first(kChunkSize));
            if (!got) state.SkipWithError("read failed");
            const auto plain = std::span<const std::uint8_t>(buffer).first(*got);
            hasher.update(plain);
            // Only byte 22 of the nonce changes per chunk, taking the low eight bits of index.
            nonce[22] = static_cast<std::uint8_t>(index);
            const auto out = std::span<std::uint8_t>(buffer).first(*got + kTagSize);
            if (!cipher.encrypt(nonce, {}, plain, out)) state.SkipWithError("encrypt failed");
            if (!destination.write_all(out)) state.SkipWithError("write failed");
            // A read shorter than kChunkSize, including one of zero bytes, ends the loop after
            // sealing it. 256 MiB is 4096 full chunks, so the 4097th read gets nothing and writes
            // a chunk holding only a tag.
            if (*got < kChunkSize) break;
        }
        benchmark::DoNotOptimize(hasher.finalize());
    }
    report(state);
}

void BM_DecryptBody(benchmark::State& state) {
    Files& files = Files::get();
    for (auto _ : state) {
        auto source = File::open_read(files.locked());
        // open_header consumes the header from source, and decrypt_body goes on from there.
        // discarding_sink drops the plaintext, so no output file is written or timed.
        auto opened = open_header(*source, files.key(), files.locked());
        if (!opened) state.SkipWithError(opened.error().message().c_str());
        auto hash = decrypt_body(*opened, *source, files.locked(), discarding_sink());
        if (!hash) state.SkipWithError(hash.error().message().c_str());
        benchmark::DoNotOptimize(hash);
    }
    report(state);
}

// Opens the locked file's chunks with the raw cipher: it reads and decrypts the same bytes
// as decrypt_body, with the nonces and associated data the format uses.
void BM_PrimitivesDecryptWithFileIo(benchmark::State& state) {
    Files& files = Files::get();
    for (auto _ : state) {
        auto source = File::open_read(files.locked());
        // One read takes the fixed header and the sealed info header together; the info header is
        // skipped, not opened. If parse_fixed_header returns any other alternative, std::get
        // throws bad_variant_access.
        crypto::SecretBytes header(kFixedHeaderSize + files.header_length());
        if (!source->read_up_to(header)) state.SkipWithError("read failed");
        auto fixed = std::get<FixedHeader>(parse_fixed_header(header));
        // The body key comes from the vault key and the header's nonce. The encoded fixed header
        // becomes each chunk's associated data, as decrypt_body uses.
        FileKeys keys = derive_file_keys(files.key(), fixed.nonce);
        ChunkCipher cipher(keys.body_key, fixed.nonce, fixed.encode());
        crypto::Blake3 hasher;
        crypto::SecretBytes buffer(kSealedChunkSize);
        for (std::uint32_t index = 0;; ++index) {
            const auto got = source->read_up_to(buffer);
            if (!got) state.SkipWithError("read failed");
            // A read shorter than a full sealed chunk marks the last one. Here that is the
            // tag-only 4097th chunk, whose plain span is empty.
            const bool last = *got < kSealedChunkSize;
            const auto sealed = std::span<std::uint8_t>(buffer).first(*got);
            const auto plain = sealed.first(*got - kTagSize);
            if (!cipher.open(index, last, sealed, plain)) state.SkipWithError("decrypt failed");
            hasher.update(plain);
            if (last) break;
        }
        benchmark::DoNotOptimize(hasher.finalize());
    }
    report(state);
}

// The primitives alone over 256 MiB held in memory, 64 KiB at a time.
void BM_PrimitivesEncryptInMemory(benchmark::State& state) {
    // The 256 MiB of input and the output buffer are made once, outside the timed loop. Each chunk
    // overwrites out, so nothing is allocated while timing.
    crypto::SecretBytes data(kFileSize);
    crypto::random_bytes(data);
    crypto::SecretBytes out(kSealedChunkSize);
    const auto key = crypto::random_array<32>();
    for (auto _ : state) {
        crypto::XChaCha20Poly1305 cipher(key);
        crypto::Blake3 hasher;
        auto nonce = crypto::random_array<24>();
        // This makes 4096 steps of 64 KiB. Unlike the file baseline, no tag-only chunk follows.
        for (std::size_t offset = 0; offset < kFileSize; offset += kChunkSize) {
            const auto plain = std::span<const std::uint8_t>(data).subspan(offset, kChunkSize);
            hasher.update(plain);
            nonce[22] = static_cast<std::uint8_t>(offset / kChunkSize);
            if (!cipher.encrypt(nonce, {}, plain, out)) state.SkipWithError("encrypt failed");
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::DoNotOptimize(hasher.finalize());
    }
    report(state);
}

// One 64 KiB chunk is sealed once, then opened 4096 times per iteration. This keeps the input in
// cache and times only decryption and hashing.
void BM_PrimitivesDecryptInMemory(benchmark::State& state) {
    const auto key = crypto::random_array<32>();
    const auto nonce = crypto::random_array<24>();
    crypto::XChaCha20Poly1305 cipher(key);
    crypto::SecretBytes plain(kChunkSize), sealed(kSealedChunkSize), out(kChunkSize);
    crypto::random_bytes(plain);
    if (!cipher.encrypt(nonce, {}, plain, sealed)) state.SkipWithError("encrypt failed");
    for (auto _ : state) {
        crypto::Blake3 hasher;
        for (std::size_t offset = 0; offset < kFileSize; offset += kChunkSize) {
            if (!cipher.decrypt(nonce, {}, sealed, out)) state.SkipWithError("decrypt failed");
            hasher.update(out);
        }
        benchmark::DoNotOptimize(hasher.finalize());
    }
    report(state);
}

// UseRealTime measures wall time, so time spent waiting on file reads and writes counts toward the
// reported rate.
BENCHMARK(BM_EncryptStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrimitivesEncryptWithFileIo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrimitivesEncryptInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecryptBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrimitivesDecryptWithFileIo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrimitivesDecryptInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
