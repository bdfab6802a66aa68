// Crash safety of adding to the vault: `add_to_vault` and its lock worker run in a child process
// that ends abruptly (killed, or a modelled power cut) right before its k-th disk step, for every
// k until the run gets through. Then Core is built again on what is left, with the vault's start,
// as after a restart: every original file must be there plain and whole or as a locked file that
// decrypts to it, and the list and the interrupted-lock notices must follow the start's rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/names.hpp"
#include "support/bytes.hpp"
#include "support/crash_harness.hpp"
#include "support/eventually.hpp"
#include "support/fake_core.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;
using krvault::testing::Crash;
using krvault::testing::CrashScratch;
using krvault::testing::CrashSetting;
using testing::read_file;
using testing::write_file;

// More crash points than any run of these small items has.
constexpr int kCrashPointLimit = 400;

struct CrashCase {
    bool folder;
    Crash crash;
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << (c.folder ? "folder" : "file") << (c.crash == Crash::power_loss ? ", power loss" : "");
}

std::string notice_for(std::string_view name) {
    return "Kelvaris stopped while it was locking \u201c" + std::string(name) +
           "\u201d, so it is not locked. Lock it again.";
}

class VaultCrashTest : public ::testing::TestWithParam<CrashCase> {
  protected:
    fs::path root() const { return scratch_.path(); }
    fs::path files() const { return root() / "files"; }
    fs::path item() const { return GetParam().folder ? files() / "Taxes" : files() / "report.txt"; }

    core::CoreConfig config() const {
        core::CoreConfig config;
        config.data_dir = root() / "data";
        config.local_data_dir = root() / "local";
        return config;
    }

    // A fresh tree: set up, nothing listed, the item's plain files.
    void prepare() {
        for (const auto& entry : fs::directory_iterator(root())) fs::remove_all(entry.path());
        fs::create_directories(root() / "data");
        fs::create_directories(root() / "local");
        ASSERT_TRUE(core::save_meta(root() / "data", core::Meta{1000, 1000, std::nullopt, 0}));
        originals_.clear();
        if (GetParam().folder) {
            fs::create_directories(item() / "2023");
            originals_[item() / "a.txt"] = testing::random_string(300);
            originals_[item() / "b.jpg"] = testing::random_string(1500);
            originals_[item() / "2023" / "c.pdf"] = testing::random_string(700);
        } else {
            fs::create_directories(files());
            originals_[item()] = testing::random_string(1200);
        }
        for (const auto& [path, content] : originals_) write_file(path, content);
    }

    // In the child: Core with setup done and the key in memory, the item added, and the worker
    // waited for. Core is built with the hook off, so that its own start is no crash point.
    bool add_item() {
        krvault::set_disk_hook(nullptr);
        static testing::FakeServices fakes;
        const auto core = testing::make_fake_core(fakes, config());
        core->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core->unlock.vault_key.set(key_);
        krvault::set_disk_hook(&krvault::testing::crash_hook);
        if (!add_to_vault(*core, {item().string()})) return false;
        if (!testing::eventually([&] { return core->jobs.registry->empty(); })) return false;
        return core->vault.state.with([](const core::VaultState& state) {
            return state.errors.empty() && state.entries.size() == 1 && !state.entries[0].pending;
        });
    }

    // The plaintext of a locked file, or nothing when it does not decrypt whole.
    std::optional<std::pair<std::string, std::string>> decrypted(const fs::path& locked) {
        const fs::path out = out_ / "out";
        fs::remove_all(out);
        auto copy = krvault::decrypt_to(key_, locked, out);
        if (!copy) return std::nullopt;
        return std::pair{copy->filename().string(), read_file(*copy)};
    }

    void check(int k, bool finished) {
        SCOPED_TRACE(::testing::Message() << "crash point " << k << (finished ? " (got through)" : ""));
        const CrashCase& c = GetParam();

        // The list as the stop left it.
        auto saved = load_vault_list(root() / "data" / kListFileName, key_);
        ASSERT_TRUE(saved) << saved.error();
        std::optional<core::Entry> listed;
        if (*saved) {
            ASSERT_EQ((*saved)->size(), 1u);
            listed = (**saved)[0];
        }
        if (finished) {
            ASSERT_TRUE(listed);
            EXPECT_FALSE(listed->pending);
        }

        // What the start decides from the disk, judged before it runs.
        bool locked_complete = false;
        bool marker = false;
        if (listed && !c.folder) locked_complete = decrypted(listed->path).has_value();
        if (c.folder) marker = krvault::read_folder_marker(item()).has_value();

        // The restart.
        testing::FakeServices fakes;
        fakes.credentials->put(core::kVaultKeyEntry, codec::base64_encode(key_.span()));
        core::CoreConfig config = this->config();
        config.open_vault = open_vault_at_start;
        auto created = core::Core::create(fakes.services(), config);
        ASSERT_TRUE(created);
        const std::shared_ptr<core::Core> core = *created;
        ASSERT_TRUE(testing::eventually([&] { return core->jobs.temp_sweep_done->load(); }));
        const auto entries = core->vault.state.with([](const core::VaultState& s) { return s.entries; });
        const auto notices = core->vault.interrupted_locks.get();

        // Every original file is whole, plain or locked; nothing partial under a final name.
        std::map<fs::path, std::string> locked_contents;  // original path -> decrypted
        for (const auto& file : fs::recursive_directory_iterator(files())) {
            if (!file.is_regular_file() || file.is_symlink()) continue;
            const fs::path& path = file.path();
            const std::string name = path.filename().string();
            EXPECT_FALSE(krvault::is_reserved_name(name)) << path << " was left after the sweep";
            if (name == krvault::kFolderMarkerName || originals_.contains(path)) continue;
            const auto plain = decrypted(path);
            EXPECT_TRUE(plain) << path << " is neither an original nor a whole locked file";
            if (plain) locked_contents[path.parent_path() / plain->first] = plain->second;
        }
        bool all_locked = true;
        for (const auto& [path, content] : originals_) {
            const bool plain = fs::exists(fs::symlink_status(path));
            if (plain) {
                EXPECT_EQ(read_file(path), content) << path << " is partial";
            }
            const auto locked = locked_contents.find(path);
            if (locked != locked_contents.end()) {
                EXPECT_EQ(locked->second, content) << path;
            }
            EXPECT_TRUE(plain || locked != locked_contents.end()) << path << " is lost";
            all_locked = all_locked && !plain;
        }

        // The list after the start's rules.
        std::vector<std::string> expected_notices;
        if (!listed) {
            EXPECT_TRUE(entries.empty());
        } else if (!listed->pending) {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_FALSE(entries[0].pending);
            EXPECT_TRUE(all_locked) << "a listed item left a plain file";
        } else if (!c.folder) {
            if (locked_complete) {
                ASSERT_EQ(entries.size(), 1u);
                EXPECT_FALSE(entries[0].pending) << "a complete locked file clears the mark";
                // The start removes a source only while its size and time are the header's; the
                // power-cut model rewrites files and so does not keep their times.
                if (c.crash == Crash::kill) {
                    EXPECT_TRUE(all_locked) << "the plain source was not removed";
                }
            } else {
                EXPECT_TRUE(entries.empty()) << "a missing or incomplete locked file drops the entry";
                if (fs::exists(fs::symlink_status(item())))
                    expected_notices.push_back(notice_for(listed->name));
            }
        } else {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].pending.has_value(), !(marker && all_locked))
                << "a marked folder with no plain file left is locked";
        }
        EXPECT_EQ(notices, expected_notices);
    }

    CrashScratch scratch_;
    testing::TempDir out_;
    const crypto::Key32 key_ = testing::random_key();
    std::map<fs::path, std::string> originals_;
};

TEST_P(VaultCrashTest, AStopAtAnyStepLosesNoFileAndTheStartSettlesTheList) {
    const CrashSetting setting{GetParam().crash, true, root()};
    const auto last = krvault::testing::crash_at_every_point(
        kCrashPointLimit, setting, [&] { prepare(); }, [&] { return add_item(); },
        [&](int k, bool finished) { check(k, finished); });
    ASSERT_TRUE(last);
    EXPECT_LT(*last, kCrashPointLimit) << "the run never got through";
}

std::string case_name(const ::testing::TestParamInfo<CrashCase>& param) {
    return std::string(param.param.folder ? "Folder" : "File") +
           (param.param.crash == Crash::power_loss ? "PowerLoss" : "");
}

INSTANTIATE_TEST_SUITE_P(Items, VaultCrashTest,
                         ::testing::Values(CrashCase{false, Crash::kill}, CrashCase{false, Crash::power_loss},
                                           CrashCase{true, Crash::kill}, CrashCase{true, Crash::power_loss}),
                         case_name);

}  // namespace
}  // namespace kelvaris::vault
