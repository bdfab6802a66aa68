// Crash safety of locking and unlocking: the operation runs in a child process that ends
// abruptly (_exit) right before its k-th step that changes something on disk, for every k
// until it completes. After each run the folder must hold the original plaintext, either as
// the plain file or as a complete locked file, nothing partial under a final name, and as
// leftovers only temporary names that the sweep removes.
#include <filesystem>
#include <string>
#include <vector>

#include "crash_harness.hpp"
#include "crypto/random.hpp"
#include "disk_hook.hpp"
#include "krvault/file.hpp"
#include "krvault/fsutil.hpp"
#include "support/temp_dir.hpp"

namespace krvault {
namespace {

namespace fs = std::filesystem;
using kelvaris::testing::read_file;
using kelvaris::testing::TempDir;
using kelvaris::testing::write_file;
using testing::names_in;
using testing::run_crashing_at;

enum class Operation { lock, unlock };

struct Params {
    Operation operation;
    bool hard_links;
};

class CrashTest : public ::testing::TestWithParam<Params> {
  protected:
    void SetUp() override { kelvaris::crypto::random_bytes(key_.span()); }

    // Fresh folder with the starting state: the plain file, or its locked form.
    void prepare() {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        write_file(plain_, content_);
        if (GetParam().operation == Operation::unlock) {
            ASSERT_TRUE(lock_file(key_, plain_, locked_).has_value());
        }
    }

    bool run() {
        if (GetParam().operation == Operation::lock) return lock_file(key_, plain_, locked_).has_value();
        return unlock_file(key_, locked_).has_value();
    }

    // The locked file's plaintext, or nothing when it does not read back completely.
    std::optional<std::string> plaintext_of_locked() {
        const fs::path out = scratch_.path() / "out";
        fs::remove_all(out);
        auto copy = decrypt_to(key_, locked_, out);
        if (!copy) return std::nullopt;
        return read_file(*copy);
    }

    void check_state(int k, bool finished) {
        SCOPED_TRACE(::testing::Message() << "crash point " << k);
        const bool has_plain = fs::exists(fs::symlink_status(plain_));
        const bool has_locked = fs::exists(fs::symlink_status(locked_));
        ASSERT_TRUE(has_plain || has_locked) << "the data is gone";
        if (has_plain) {
            EXPECT_TRUE(read_file(plain_) == content_) << "partial plain file";
        }
        if (has_locked) {
            EXPECT_TRUE(plaintext_of_locked() == content_) << "partial locked file";
        }

        std::size_t leftovers = 0;
        for (const std::string& name : names_in(folder_)) {
            if (name == plain_.filename() || name == locked_.filename()) continue;
            EXPECT_TRUE(is_temp_file_name(name)) << "unexpected leftover " << name;
            ++leftovers;
        }
        auto swept = remove_temp_files(folder_);
        ASSERT_TRUE(swept.has_value());
        EXPECT_EQ(*swept, leftovers);
        for (const std::string& name : names_in(folder_))
            EXPECT_TRUE(name == plain_.filename() || name == locked_.filename()) << name;
        // Sweeping a second name of the published file leaves it intact.
        if (has_locked) {
            EXPECT_TRUE(plaintext_of_locked() == content_);
        }
        if (has_plain) {
            EXPECT_TRUE(read_file(plain_) == content_);
        }

        if (finished) {
            const fs::path result = GetParam().operation == Operation::lock ? locked_ : plain_;
            EXPECT_EQ(names_in(folder_), std::vector<std::string>{result.filename().string()});
            EXPECT_EQ(leftovers, 0u);
        }
    }

    Key32 key_;
    TempDir scratch_;
    fs::path folder_ = scratch_.path() / "folder";
    fs::path plain_ = folder_ / "report.pdf";
    fs::path locked_ = folder_ / "report.pdf.krv";
    std::string content_ = [] {
        std::string s(150000, '\0');  // three chunks
        kelvaris::crypto::random_bytes({reinterpret_cast<std::uint8_t*>(s.data()), s.size()});
        return s;
    }();
};

TEST_P(CrashTest, EveryCrashPointLosesNothing) {
    int k = 1;
    for (; k < 1000; ++k) {
        prepare();
        if (HasFatalFailure()) return;
        const bool crashed = run_crashing_at(k, GetParam().hard_links, [this] { return run(); });
        check_state(k, !crashed);
        if (HasFailure() || !crashed) break;
    }
    RecordProperty("crash_points", k - 1);
    EXPECT_GT(k, 8) << "fewer crash points than steps the operation has";
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashTest,
                         ::testing::Values(Params{Operation::lock, true}, Params{Operation::unlock, true},
                                           Params{Operation::lock, false}, Params{Operation::unlock, false}),
                         [](const auto& test) {
                             return std::string(test.param.operation == Operation::lock ? "Lock" : "Unlock") +
                                    (test.param.hard_links ? "" : "WithoutHardLinks");
                         });

}  // namespace
}  // namespace krvault
