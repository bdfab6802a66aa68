// Crash safety of locking and unlocking a folder tree: the whole operation (marker, every
// file, marker again) runs in a child process that ends abruptly (_exit, or a modelled power
// cut) before its k-th step that changes something on disk, for every k until it completes.
// After each run every file must be its plain self or a complete locked file, the marker valid
// or absent, and the only leftovers temporary names and retired sources that the start-up sweep
// deletes or moves back. With a power cut, the order of the steps of a whole run is checked too.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/fsutil.hpp"
#include "support/bytes.hpp"
#include "support/crash_harness.hpp"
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
using testing::Operation;
using testing::plaintext_of_locked;

class FolderCrashTest : public ::testing::TestWithParam<CrashParams> {
  protected:
    // A fresh small tree in its starting state: plain, or locked by an earlier run.
    void prepare() {
        fs::remove_all(root_);
        for (const auto& [name, content] : files_) {
            fs::create_directories((root_ / name).parent_path());
            write_file(root_ / name, content);
        }
        fs::create_directories(root_ / "empty");
        if (GetParam().operation == Operation::unlock) {
            ASSERT_TRUE(lock_tree());
        }
    }

    bool lock_tree() {
        FolderReport report;
        std::uint64_t already_locked = 0;
        const auto entries = scan_folder(root_, report, skip_locked_filter(already_locked));
        if (!write_folder_marker(root_, already_locked)) return false;
        const auto locked = process_folder_entries(root_, entries, report, {},
                                                   [this](const FolderEntry& entry, const ByteProgress& p) {
                                                       return lock_entry_step(key_, entry, p);
                                                   });
        if (!write_folder_marker(root_, already_locked + locked)) return false;
        return report.failures.empty() && locked == files_.size();
    }

    bool unlock_tree() {
        FolderReport report;
        const auto entries = scan_folder(root_, report, locked_only_filter());
        const auto unlocked = process_folder_entries(
            root_, entries, report, {},
            [this](const FolderEntry& entry, const ByteProgress&) { return unlock_entry_step(key_, entry); });
        if (!write_folder_marker(root_, entries.size() - unlocked)) return false;
        return report.failures.empty() && unlocked == files_.size();
    }

    bool run() { return GetParam().operation == Operation::lock ? lock_tree() : unlock_tree(); }

    // Each file is there exactly once, as itself or locked; nothing else but temporary names
    // (swept here) and the marker.
    void check_state(int k, bool finished) {
        SCOPED_TRACE(::testing::Message() << "crash point " << k);
        for (const auto& [name, content] : files_) {
            const fs::path plain = root_ / name;
            const fs::path locked = root_ / (name + ".krv");
            const bool has_plain = fs::exists(fs::symlink_status(plain));
            const bool has_locked = fs::exists(fs::symlink_status(locked));
            ASSERT_TRUE(has_plain || has_locked) << name << " is gone";
            if (has_plain) {
                EXPECT_TRUE(read_file(plain) == content) << "partial plain " << name;
            }
            if (has_locked) {
                EXPECT_TRUE(plaintext_of_locked(key_, locked, scratch_.path()) == content)
                    << "partial locked " << name;
            }
        }

        // Temporary copies are deleted by the sweep; a source moved aside to be deleted is moved
        // back by it, whole.
        std::map<fs::path, std::size_t> temporaries;
        std::set<fs::path> swept_folders;
        for (const auto& item : fs::recursive_directory_iterator(root_)) {
            if (item.is_directory()) continue;
            const std::string name = item.path().filename().string();
            const std::string relative = item.path().lexically_relative(root_).string();
            if (is_temp_file_name(name) || is_marker_temp_name(name)) {
                ++temporaries[item.path().parent_path()];
            } else if (is_retired_name(name)) {
                swept_folders.insert(item.path().parent_path());
            } else if (relative == ".kelvaris") {
                EXPECT_TRUE(read_folder_marker(root_).has_value()) << "damaged marker";
            } else {
                const std::string plain =
                    relative.ends_with(".krv") ? relative.substr(0, relative.size() - 4) : relative;
                EXPECT_TRUE(files_.contains(plain)) << "unexpected " << relative;
            }
        }
        for (const auto& [folder, count] : temporaries) {
            auto swept = remove_temp_files(folder);
            ASSERT_TRUE(swept.has_value());
            EXPECT_EQ(*swept, count) << folder;
            swept_folders.erase(folder);
        }
        for (const fs::path& folder : swept_folders) {
            auto swept = remove_temp_files(folder);
            ASSERT_TRUE(swept.has_value());
            EXPECT_EQ(*swept, 0u) << folder;
        }
        for (const auto& [name, content] : files_) {
            const fs::path plain = root_ / name;
            const fs::path locked = root_ / (name + ".krv");
            if (fs::exists(fs::symlink_status(plain))) {
                EXPECT_TRUE(read_file(plain) == content) << "partial plain " << name << " after the sweep";
            }
            if (fs::exists(fs::symlink_status(locked))) {
                EXPECT_TRUE(plaintext_of_locked(key_, locked, scratch_.path()) == content)
                    << "partial locked " << name << " after the sweep";
            }
        }
        for (const auto& item : fs::recursive_directory_iterator(root_)) {
            const std::string name = item.path().filename().string();
            EXPECT_FALSE(is_reserved_name(name)) << "left after the sweep: " << item.path();
        }

        if (finished) {
            EXPECT_TRUE(temporaries.empty());
            const auto marker = read_folder_marker(root_);
            ASSERT_TRUE(marker.has_value());
            const bool locking = GetParam().operation == Operation::lock;
            EXPECT_EQ(marker->file_count, locking ? files_.size() : 0u);
            for (const auto& [name, content] : files_) {
                EXPECT_EQ(fs::exists(root_ / name), !locking) << name;
                EXPECT_EQ(fs::exists(root_ / (name + ".krv")), locking) << name;
            }
        }
    }

    Key32 key_ = random_key();
    CrashScratch scratch_;
    fs::path root_ = scratch_.path() / "tree";
    const std::map<std::string, std::string> files_ = {
        {"a.txt", "alpha"},
        {"docs/report.pdf", random_string(70000)},  // two chunks
        {"docs/deep/empty.txt", ""},
    };
};

TEST_P(FolderCrashTest, EveryCrashPointLeavesEachFileWhole) {
    if (GetParam().crash == Crash::power_loss) {
        prepare();
        const auto originals = testing::files_under(root_);
        const auto steps = testing::record_steps(GetParam().hard_links, [this] { return run(); });
        EXPECT_EQ(testing::durability_order_faults(steps, originals), std::vector<std::string>{});
    }
    const CrashSetting setting{GetParam().crash, GetParam().hard_links, root_};
    const auto k = crash_at_every_point(
        2000, setting, [this] { prepare(); }, [this] { return run(); },
        [this](int point, bool finished) { check_state(point, finished); });
    if (!k) return;
    if (GetParam().crash == Crash::kill) {
        EXPECT_GT(*k, 3 * 8) << "fewer crash points than the files have steps";
    } else {
        EXPECT_GT(*k, 3 * 3) << "fewer crash points than the files have fsyncs";
    }
}

INSTANTIATE_TEST_SUITE_P(FolderOperations, FolderCrashTest, testing::every_crash_case(),
                         testing::crash_case_name);

}  // namespace
}  // namespace krvault
