// The Safe index at 10,000 stored files and 10,000 logins, on tmpfs (/dev/shm) so that the disk
// stays out of it: load_index (read, open, parse) beside nlohmann-json's parse of the same
// plaintext, and save_index (serialise, back-up copy, seal, atomic write) beside nlohmann-json's
// dump of the same record plus one copy of the sealed file. Goals: the load no slower than the
// parse; the save under twice the dump plus the copy.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "crypto/random.hpp"
#include "crypto/secret.hpp"
#include "safe/index.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvaris;

// One thousand folder items of five files each hold 5,000 files.
constexpr int kFolderItems = 1'000;
constexpr int kFilesPerFolder = 5;
constexpr int kFileItems = 5'000;  // with the folders' files: 10,000 stored files
constexpr int kLogins = 10'000;

// The odd multiplier makes multiplication modulo 2^64 a bijection, so distinct n give distinct ids
// whose digits differ widely between neighbours. The output is the prefix plus 16 hex digits: 18
// characters with the two-letter prefixes used here, well inside the 32-byte buffer.
std::string hex_id(const char* prefix, std::uint64_t n) {
    char id[32];
    std::snprintf(id, sizeof id, "%s%016llx", prefix,
                  static_cast<unsigned long long>(n * 0x9e3779b97f4a7c15ull));
    return id;
}

// The size grows by 4099 per n, so n = 2 gives 9198. Media cycles with n: 1 is video, 2 is other
// and 3 is photo.
core::FileRec file_rec(std::uint64_t n, const std::string& rel) {
    core::FileRec file;
    file.id = hex_id("f-", n);
    file.rel = rel;
    file.size = 1000 + n * 4099;
    file.blob = crypto::random_hex(16);
    file.media = n % 3 == 0 ? core::Media::photo : (n % 3 == 1 ? core::Media::video : core::Media::other);
    return file;
}

// One counter n runs through the whole index. A folder takes its id from n before its files
// increment it: folder 0 is i- of 0 with files 1 to 5, and folder 1 is i- of 5 with files 6 to 10.
// File items then continue with ++n.
core::Index big_index() {
    core::Index index;
    std::uint64_t n = 0;
    for (int i = 0; i < kFolderItems; ++i) {
        // The folder names carry multi-byte UTF-8, so the writer and both parsers handle non-ASCII
        // text.
        core::Item item{hex_id("i-", n),
                        "Holiday photos " + std::to_string(i) + " \xC3\xA9t\xC3\xA9",
                        core::EntryKind::folder,
                        1'700'000'000'000 + n,
                        {},
                        false,
                        {}};
        // Every folder repeats the same five relative paths. Only the ids, sizes and blobs tell
        // its files apart.
        for (int f = 0; f < kFilesPerFolder; ++f)
            item.files.push_back(file_rec(++n, "2019/summer/IMG_" + std::to_string(1000 + f) + ".jpg"));
        index.items.push_back(std::move(item));
    }
    for (int i = 0; i < kFileItems; ++i) {
        core::Item item{hex_id("i-", ++n),
                        "Quarterly report " + std::to_string(i) + ".pdf",
                        core::EntryKind::file,
                        1'700'000'000'000 + n,
                        {},
                        false,
                        {}};
        // A lone file's relative path is its item's name.
        item.files.push_back(file_rec(n, item.name));
        index.items.push_back(std::move(item));
    }
    for (int i = 0; i < kLogins; ++i) {
        core::Login login;
        login.id = hex_id("l-", static_cast<std::uint64_t>(i));
        login.title = "Account number " + std::to_string(i);
        // The URLs cycle through 100 hosts.
        login.url = "https://login.example" + std::to_string(i % 100) + ".com/sign-in";
        login.username = crypto::SecretString("user" + std::to_string(i) + "@mail.example.com");
        login.password = crypto::SecretString(crypto::random_hex(12));
        // The notes hold quotes and a newline, so the JSON text must escape them.
        login.notes =
            crypto::SecretString("Security question: the first pet's \"name\"\nRecovery code on paper.");
        // Only every fourth login, 2,500 in all, carries a TOTP secret.
        if (i % 4 == 0) login.totp_secret = crypto::SecretString("JBFHX9CSUMMI2IFV");
        login.updated = 1'700'000'000'000 + static_cast<std::uint64_t>(i);
        index.logins.push_back(std::move(login));
    }
    return index;
}

fs::path tmpfs_base() {
    std::error_code error;
    // The error_code overload does not throw. Any failure, or a missing /dev/shm, falls back to
    // the system temp directory.
    return fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// A Safe folder on tmpfs holding the index saved twice (so that a backup exists), and its
// plaintext and nlohmann-json form for the references.
class Fixture {
  public:
    // The function-local static is built on the first call from any benchmark and shared by all of
    // them. Its destructor at program exit removes the folder and everything in it.
    static Fixture& get() {
        static Fixture fixture;
        return fixture;
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    const fs::path& folder() const { return folder_; }
    std::span<const std::uint8_t, 32> key() const { return key_.span(); }
    const core::Index& index() const { return index_; }
    const std::string& plaintext() const { return plaintext_; }
    const nlohmann::json& json() const { return json_; }
    bool ready() const { return ready_; }

  private:
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory. Without it there is
    // nowhere to save, so the run aborts.
    Fixture() {
        std::string pattern = (tmpfs_base() / "kelvaris-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        crypto::random_bytes(key_.span());
        index_ = big_index();
        // The view is copied into an owned string before the writer's result goes away.
        plaintext_ = std::string(safe::write_index_json(index_).view());
        json_ = nlohmann::json::parse(plaintext_);
        // && short-circuits, so the second save runs only after the first has succeeded and finds
        // a saved index to back up. If either save fails, every benchmark skips.
        ready_ = safe::save_index(folder_, key_.span(), index_).has_value() &&
                 safe::save_index(folder_, key_.span(), index_).has_value();
    }

    fs::path folder_;
    crypto::Key32 key_;
    core::Index index_;
    std::string plaintext_;
    nlohmann::json json_;
    bool ready_ = false;
};

void BM_SafeLoadIndex(benchmark::State& state) {
    Fixture& fixture = Fixture::get();
    // SkipWithError returns void, so one line marks the run skipped and leaves the function.
    if (!fixture.ready()) return state.SkipWithError("no index");
    for (auto _ : state) {
        auto loaded = safe::load_index(fixture.folder(), fixture.key());
        // Both the returned result and the value it holds must test true for the load to count.
        if (!loaded || !*loaded) return state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
    }
    // Bytes are divided by 2^20 to give MiB.
    state.counters["plaintext_MiB"] = static_cast<double>(fixture.plaintext().size()) / (1 << 20);
}
// Real time is wall-clock time, so the load's waits on file I/O are included.
BENCHMARK(BM_SafeLoadIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reader alone on the plaintext: the load's share that is not reading and opening the file.
void BM_SafeIndexParseJson(benchmark::State& state) {
    Fixture& fixture = Fixture::get();
    if (!fixture.ready()) return state.SkipWithError("no index");
    for (auto _ : state) {
        auto index = safe::parse_index_json(fixture.plaintext());
        if (!index) return state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_SafeIndexParseJson)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SafeIndexReferenceParse(benchmark::State& state) {
    Fixture& fixture = Fixture::get();
    if (!fixture.ready()) return state.SkipWithError("no index");
    for (auto _ : state) {
        auto json = nlohmann::json::parse(fixture.plaintext());
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_SafeIndexReferenceParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SafeSaveIndex(benchmark::State& state) {
    Fixture& fixture = Fixture::get();
    if (!fixture.ready()) return state.SkipWithError("no index");
    for (auto _ : state) {
        // Each iteration overwrites the same folder, so every save after the fixture's has a prior
        // index to back up.
        if (!safe::save_index(fixture.folder(), fixture.key(), fixture.index()))
            return state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SafeSaveIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SafeIndexReferenceDump(benchmark::State& state) {
    Fixture& fixture = Fixture::get();
    if (!fixture.ready()) return state.SkipWithError("no index");
    for (auto _ : state) {
        auto text = fixture.json().dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SafeIndexReferenceDump)->Unit(benchmark::kMillisecond)->UseRealTime();

// One plain copy of the sealed index, the reference for the save's backup step.
void BM_SafeIndexReferenceFileCopy(benchmark::State& state) {
    Fixture& fixture = Fixture::get();
    if (!fixture.ready()) return state.SkipWithError("no index");
    // The copy's source is the sealed file under that name in the fixture folder. The target is
    // overwritten on each iteration and removed with the folder at exit.
    const fs::path from = fixture.folder() / "index.sealed";
    const fs::path to = fixture.folder() / "copy.sealed";
    for (auto _ : state) {
        std::error_code error;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
        if (error) return state.SkipWithError("copy failed");
    }
    // This overload throws if the file cannot be sized.
    state.counters["sealed_MiB"] = static_cast<double>(fs::file_size(from)) / (1 << 20);
}
BENCHMARK(BM_SafeIndexReferenceFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
