// Crash safety of locking and unlocking: the operation runs in a child process that ends
// abruptly (_exit, or a modelled power cut) right before its k-th step that changes something
// on disk, for every k until it completes. After each run the folder must hold the original
// plaintext, either as the plain file or as a complete locked file, nothing partial under a
// final name, and as leftovers only temporary names (which the sweep deletes) and a retired
// source (which it moves back). With a power cut, the order of the steps of a whole run is
// checked too.
#include <filesystem>
#include <string>
#include <vector>

#include "krvault/file.hpp"
#include "krvault/fsutil.hpp"
#include "support/bytes.hpp"
#include "support/crash_harness.hpp"
#include "support/disk_hook.hpp"
#include "test_util.hpp"

namespace krvault {
namespace {

namespace fs = std::filesystem;
using kelvaris::testing::random_key;
using kelvaris::testing::random_string;
using kelvaris::testing::read_file;
using kelvaris::testing::write_file;
using testing::Crash;
using testing::crash_at_every_point;
using testing::CrashParams;
using testing::CrashScratch;
using testing::CrashSetting;
using testing::names_in;
using testing::Operation;
using testing::plaintext_of_locked;

class CrashTest : public ::testing::TestWithParam<CrashParams> {
  protected:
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

    void check_state(int k, bool finished) {
        SCOPED_TRACE(::testing::Message() << "crash point " << k);
        const bool has_plain = fs::exists(fs::symlink_status(plain_));
        const bool has_locked = fs::exists(fs::symlink_status(locked_));
        ASSERT_TRUE(has_plain || has_locked) << "the data is gone";
        if (has_plain) {
            EXPECT_TRUE(read_file(plain_) == content_) << "partial plain file";
        }
        if (has_locked) {
            EXPECT_TRUE(plaintext_of_locked(key_, locked_, scratch_.path()) == content_)
                << "partial locked file";
        }

        // Leftovers: temporary copies, which the sweep deletes, and a source moved aside to be
        // deleted, which it moves back (it may be the only copy of a version saved meanwhile).
        std::size_t leftovers = 0;
        std::size_t temporaries = 0;
        for (const std::string& name : names_in(folder_)) {
            if (name == plain_.filename() || name == locked_.filename()) continue;
            EXPECT_TRUE(is_temp_file_name(name) || is_retired_name(name)) << "unexpected leftover " << name;
            if (is_temp_file_name(name)) ++temporaries;
            ++leftovers;
        }
        auto swept = remove_temp_files(folder_);
        ASSERT_TRUE(swept.has_value());
        EXPECT_EQ(*swept, temporaries);
        for (const std::string& name : names_in(folder_))
            EXPECT_TRUE(name == plain_.filename() || name == locked_.filename()) << name;
        // Sweeping a second name of the published file leaves it intact, and what it moves back
        // is whole.
        if (fs::exists(fs::symlink_status(locked_))) {
            EXPECT_TRUE(plaintext_of_locked(key_, locked_, scratch_.path()) == content_);
        }
        if (fs::exists(fs::symlink_status(plain_))) {
            EXPECT_TRUE(read_file(plain_) == content_);
        }

        if (finished) {
            const fs::path result = GetParam().operation == Operation::lock ? locked_ : plain_;
            EXPECT_EQ(names_in(folder_), std::vector<std::string>{result.filename().string()});
            EXPECT_EQ(leftovers, 0u);
        }
    }

    Key32 key_ = random_key();
    CrashScratch scratch_;
    fs::path folder_ = scratch_.path() / "folder";
    fs::path plain_ = folder_ / "report.pdf";
    fs::path locked_ = folder_ / "report.pdf.krv";
    std::string content_ = random_string(150000);  // three chunks
};

TEST_P(CrashTest, EveryCrashPointLosesNothing) {
    if (GetParam().crash == Crash::power_loss) {
        prepare();
        const auto originals = testing::files_under(folder_);
        const auto steps = testing::record_steps(GetParam().hard_links, [this] { return run(); });
        EXPECT_EQ(testing::durability_order_faults(steps, originals), std::vector<std::string>{});
    }
    const CrashSetting setting{GetParam().crash, GetParam().hard_links, folder_};
    const auto k = crash_at_every_point(
        1000, setting, [this] { prepare(); }, [this] { return run(); },
        [this](int point, bool finished) { check_state(point, finished); });
    if (!k) return;
    if (GetParam().crash == Crash::kill) {
        EXPECT_GT(*k, 8) << "fewer crash points than steps the operation has";
    } else {
        EXPECT_GT(*k, 3) << "fewer crash points than the operation has fsyncs";
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashTest, testing::every_crash_case(), testing::crash_case_name);

// A power cut during a wipe leaves the file whole under its name, or only under the temporary
// name the sweep deletes: never its zeros under its own name.
TEST(WipeCrashTest, APowerCutNeverLeavesZerosUnderTheName) {
    CrashScratch scratch;
    const fs::path folder = scratch.path() / "folder";
    const fs::path file = folder / "notes.txt";
    const std::string content = random_string(70000);
    const CrashSetting setting{Crash::power_loss, true, folder};
    const auto k = crash_at_every_point(
        100, setting,
        [&] {
            fs::remove_all(folder);
            fs::create_directories(folder);
            write_file(file, content);
        },
        [&] { return wipe_file(file).has_value(); },
        [&](int point, bool finished) {
            SCOPED_TRACE(::testing::Message() << "crash point " << point);
            ASSERT_TRUE(remove_temp_files(folder));
            if (fs::exists(fs::symlink_status(file))) {
                EXPECT_FALSE(finished);
                EXPECT_EQ(read_file(file), content);
            }
            EXPECT_EQ(names_in(folder),
                      fs::exists(file) ? std::vector<std::string>{"notes.txt"} : std::vector<std::string>{});
        });
    ASSERT_TRUE(k);
    EXPECT_GT(*k, 2) << "fewer crash points than the wipe has fsyncs";
}

}  // namespace
}  // namespace krvault
