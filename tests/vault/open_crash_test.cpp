// Crash safety of using a locked item: opening it, sealing an edited copy back, and unlocking it
// for good while a copy is open and edited, for a file and for a folder. Each operation runs in a
// child process that ends abruptly (killed, or a modelled power cut) right before its k-th disk
// step, for every k until the run gets through. Then Core is built again with the vault key, as
// after a restart, and its start (the temporary files of "session", the repair pass, the left-over
// copies) settles what is left. Whatever the stop: every file's newest content (the edit, where
// there is one) is in its locked file, its plain file or in "kept"; no final name holds a partial
// file; the list agrees with the disk; and "session" is empty.
//
// Beside the crashes, one recorded run of each operation is checked for the order of steps
// durability needs (a new file synced before it is named, that name synced before a copy the
// user may have edited loses its own).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "commands/dispatcher.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/format.hpp"
#include "krvault/names.hpp"
#include "support/bytes.hpp"
#include "support/crash_harness.hpp"
#include "support/eventually.hpp"
#include "support/fake_core.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"
#include "vault/commands.hpp"
#include "vault/locking.hpp"
#include "vault/opened.hpp"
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
constexpr int kCrashPointLimit = 1000;
constexpr std::string_view kId = "v-0123456789abcdef";

enum class Operation : std::uint8_t { open, seal, unlock };

struct OpenCrashCase {
    Operation operation;
    bool folder;
    Crash crash;
};

std::string_view operation_name(Operation operation) {
    switch (operation) {
        case Operation::open:
            return "Open";
        case Operation::seal:
            return "Seal";
        case Operation::unlock:
            return "Unlock";
    }
    return "";
}

void PrintTo(const OpenCrashCase& c, std::ostream* os) {
    *os << operation_name(c.operation) << (c.folder ? " a folder" : " a file")
        << (c.crash == Crash::power_loss ? ", power loss" : "");
}

std::string case_name(const ::testing::TestParamInfo<OpenCrashCase>& param) {
    return std::string(operation_name(param.param.operation)) + (param.param.folder ? "Folder" : "File") +
           (param.param.crash == Crash::power_loss ? "PowerLoss" : "");
}

// Tells in the child's output why a run that got through is not what it should be.
bool failed_because(const char* why) {
    std::fprintf(stderr, "the run got through wrong: %s\n", why);
    return false;
}

class OpenCrashTest : public ::testing::TestWithParam<OpenCrashCase> {
  protected:
    Operation operation() const { return GetParam().operation; }
    bool folder() const { return GetParam().folder; }
    fs::path root() const { return scratch_.path(); }
    fs::path files() const { return root() / "files"; }
    // Where the item's files lie: the folder item itself, or the folder of the file item.
    fs::path item_dir() const { return folder() ? files() / "Taxes" : files(); }
    fs::path session() const { return root() / "local" / kSessionFolder; }
    fs::path kept() const { return root() / "local" / kKeptFolder; }
    fs::path locked_of(const fs::path& rel) const {
        return item_dir() / rel.parent_path() / krvault::locked_file_name(rel.filename().string());
    }

    core::CoreConfig config() const {
        core::CoreConfig config;
        config.data_dir = root() / "data";
        config.local_data_dir = root() / "local";
        return config;
    }

    // A fresh tree: set up, the item locked and listed; for sealing and unlocking also its copies
    // in "session" as opening made them, then edited (one changed, for a folder one new file).
    void prepare() {
        for (const auto& entry : fs::directory_iterator(root())) fs::remove_all(entry.path());
        fs::create_directories(root() / "data");
        fs::create_directories(root() / "local");
        fs::create_directories(item_dir());
        ASSERT_TRUE(core::save_meta(root() / "data", core::Meta{1000, 1000, std::nullopt, 0}));

        std::map<fs::path, std::string> originals;
        std::map<fs::path, std::string> edits;
        if (folder()) {
            originals = {{"a.txt", testing::random_string(300)},
                         {"b.jpg", testing::random_string(1500)},
                         {fs::path("2023") / "c.pdf", testing::random_string(700)}};
            edits = {{"a.txt", testing::random_string(450)},
                     {fs::path("2023") / "new.txt", testing::random_string(200)}};
        } else {
            originals = {{"report.txt", testing::random_string(1200)}};
            edits = {{"report.txt", testing::random_string(1700)}};
        }

        versions_.clear();
        newest_.clear();
        for (const auto& [rel, content] : originals) {
            const fs::path plain = item_dir() / rel;
            fs::create_directories(plain.parent_path());
            write_file(plain, content);
            const auto locked = krvault::lock_file(key_, plain, locked_of(rel));
            ASSERT_TRUE(locked) << locked.error().message();
            versions_[rel].insert(content);
            newest_[rel] = content;
        }
        if (folder()) {
            ASSERT_TRUE(krvault::write_folder_marker(item_dir(), originals.size()));
        }

        entry_ = core::Entry{};
        entry_.id = std::string(kId);
        entry_.kind = folder() ? core::EntryKind::folder : core::EntryKind::file;
        entry_.name = folder() ? "Taxes" : "report.txt";
        entry_.path = folder() ? item_dir().string() : locked_of("report.txt").string();
        entry_.size = folder() ? 0 : originals.begin()->second.size();
        entry_.file_count = originals.size();
        entry_.added_at = 1;
        core::VaultState listed;
        listed.entries = {entry_};
        ASSERT_TRUE(save_vault_list(listed, root() / "data", key_));

        opened_ = core::OpenedItem{};
        if (operation() == Operation::open) return;
        opened_.root = session() / kId;
        for (const auto& [rel, content] : originals) {
            const auto copy = krvault::decrypt_to(key_, locked_of(rel), opened_.root / rel.parent_path());
            ASSERT_TRUE(copy) << copy.error().message();
            const auto status = krvault::path_status(*copy, krvault::Follow::never);
            ASSERT_TRUE(status);
            opened_.files.push_back(core::OpenedFile{*copy, rel.filename().string(), locked_of(rel),
                                                     status->size, file_time_ticks(status->mtime), false});
        }
        opened_.opened = folder() ? opened_.root : opened_.files.front().plain;
        for (const auto& [rel, content] : edits) {
            fs::create_directories((opened_.root / rel).parent_path());
            write_file(opened_.root / rel, content);
            versions_[rel].insert(content);
            newest_[rel] = content;
        }
        saved_by_seal_ = edits.size();
    }

    // The operation, in the child (or in this process for the recorded run), with `hook` on from
    // its first disk step. Core is built with the hook off, so that its start is no crash point.
    // True when the run got through with the result it should have.
    bool run(krvault::DiskHook hook) {
        krvault::set_disk_hook(nullptr);
        testing::FakeServices fakes;
        const auto core = testing::make_fake_core(fakes, config());
        core->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core->unlock.unlocked = true;
        core->unlock.vault_key.set(key_);
        core->vault.state.with([&](core::VaultState& state) {
            state = load_vault_state(root() / "data", key_);
            if (operation() != Operation::open) state.opened[std::string(kId)] = opened_;
        });
        auto dispatcher = std::make_shared<commands::Dispatcher>(fakes.runtime, vault_commands());
        dispatcher->manage(core);
        const shell::InvokeHandler handler = commands::make_invoke_handler(dispatcher);
        const long holders = core.use_count();

        krvault::set_disk_hook(hook);
        const bool ok = [&] {
            switch (operation()) {
                case Operation::open: {
                    const auto answer = testing::invoke(handler, "vault_open", {{"id", kId}});
                    if (!answer) return failed_because("vault_open failed");
                    break;
                }
                case Operation::seal: {
                    const SyncReport report = sync_opened_items(*core);
                    if (report != SyncReport{saved_by_seal_, 0, 0, 0, 0}) return failed_because("the report");
                    break;
                }
                case Operation::unlock: {
                    const auto answer = testing::invoke(handler, "vault_unlock", {{"id", kId}});
                    if (!answer) return failed_because("vault_unlock failed");
                    if (*answer != commands::Json{{"ok", true}, {"error", nullptr}, {"kept", 0}})
                        return failed_because("vault_unlock's answer");
                    break;
                }
            }
            return true;
        }();
        // Workers end their job once everything is settled, and then let go of Core.
        const bool settled = testing::eventually([&] { return core->jobs.registry->empty(); }) &&
                             testing::eventually([&] { return core.use_count() == holders; });
        krvault::set_disk_hook(nullptr);
        if (!ok) return false;
        if (!settled) return failed_because("a worker did not end");
        const auto state = core->vault.state.with([](const core::VaultState& s) { return s; });
        if (!state.errors.empty()) return failed_because(state.errors.begin()->second.c_str());
        if (!state.busy.empty()) return failed_because("an item stayed busy");
        switch (operation()) {
            case Operation::open: {
                const auto item = state.opened.find(std::string(kId));
                if (item == state.opened.end()) return failed_because("the item is not open");
                if (item->second.files.size() != newest_.size()) return failed_because("the copies recorded");
                return true;
            }
            case Operation::seal:
                return state.opened.empty() && state.entries.size() == 1
                           ? true
                           : failed_because("the item stayed open");
            case Operation::unlock:
                return state.opened.empty() && state.entries.empty() ? true
                                                                     : failed_because("the item stayed");
        }
        return true;
    }

    struct Decrypted {
        std::string name;
        std::string content;
    };
    // The plaintext of a locked file, or nothing when it does not decrypt whole.
    std::optional<Decrypted> decrypted(const fs::path& locked) {
        const fs::path out = out_ / "out";
        fs::remove_all(out);
        auto copy = krvault::decrypt_to(key_, locked, out);
        if (!copy) return std::nullopt;
        return Decrypted{copy->filename().string(), read_file(*copy)};
    }

    bool is_version(const std::string& content) const {
        for (const auto& [rel, contents] : versions_)
            if (contents.contains(content)) return true;
        return false;
    }

    void check(int k, bool finished) {
        SCOPED_TRACE(::testing::Message() << "crash point " << k << (finished ? " (got through)" : ""));

        // The restart, with the key in the keyring: the start settles what the stop left.
        testing::FakeServices fakes;
        fakes.credentials->put(core::kVaultKeyEntry, codec::base64_encode(key_.span()));
        core::CoreConfig config = this->config();
        config.open_vault = open_vault_at_start;
        const auto core = testing::make_fake_core(fakes, config);
        ASSERT_TRUE(core->jobs.temp_sweep_done->load());
        const auto entries = core->vault.state.with([](const core::VaultState& s) { return s.entries; });

        // "session" holds nothing.
        std::error_code error;
        if (fs::exists(fs::symlink_status(session()))) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(session())));
            EXPECT_TRUE(fs::is_empty(session(), error))
                << "\"session\" still holds " << fs::directory_iterator(session(), error)->path();
        }

        // "kept" holds whole copies only.
        std::multiset<std::string> kept_contents;
        if (fs::is_directory(fs::symlink_status(kept()))) {
            for (const auto& file : fs::recursive_directory_iterator(kept())) {
                if (!file.is_regular_file() || file.is_symlink()) continue;
                const std::string content = read_file(file.path());
                EXPECT_TRUE(is_version(content)) << file.path() << " in \"kept\" is partial";
                kept_contents.insert(content);
            }
        }

        // The item's place: whole locked files and, once unlocked, whole plain files.
        std::map<fs::path, std::vector<std::string>> locked_at;  // relative plain path -> contents
        std::map<fs::path, std::string> plain_at;
        std::set<fs::path> locked_paths;
        for (const auto& file : fs::recursive_directory_iterator(files())) {
            if (!file.is_regular_file() || file.is_symlink()) continue;
            const fs::path& path = file.path();
            const std::string name = path.filename().string();
            EXPECT_FALSE(krvault::is_reserved_name(name)) << path << " was left after the start";
            if (name == krvault::kFolderMarkerName) continue;
            const fs::path folder_rel = path.parent_path().lexically_relative(item_dir());
            if (krvault::is_locked_file(path)) {
                const auto plain = decrypted(path);
                EXPECT_TRUE(plain) << path << " is not a whole locked file";
                if (!plain) continue;
                const fs::path rel = (folder_rel / plain->name).lexically_normal();
                EXPECT_TRUE(versions_[rel].contains(plain->content))
                    << path << " holds no version of " << rel;
                locked_at[rel].push_back(plain->content);
                locked_paths.insert(path);
                continue;
            }
            const fs::path rel = (folder_rel / name).lexically_normal();
            EXPECT_EQ(operation(), Operation::unlock)
                << path << " is plain, and only an unlock writes plain files";
            EXPECT_TRUE(versions_[rel].contains(read_file(path))) << path << " is partial";
            plain_at[rel] = read_file(path);
        }

        // Every file's newest content is somewhere.
        for (const auto& [rel, content] : newest_) {
            const auto& locked = locked_at[rel];
            const bool in_locked = std::find(locked.begin(), locked.end(), content) != locked.end();
            const bool in_plain = plain_at.contains(rel) && plain_at[rel] == content;
            EXPECT_TRUE(in_locked || in_plain || kept_contents.contains(content))
                << "the newest content of " << rel << " is lost";
            if (finished) {
                EXPECT_TRUE(operation() == Operation::unlock ? in_plain : in_locked)
                    << rel << " is not where the finished run puts it";
            }
        }
        if (finished || (operation() == Operation::open && GetParam().crash == Crash::kill)) {
            EXPECT_TRUE(kept_contents.empty()) << "copies were kept though nothing was left unsaved";
        }

        // The list on disk is the one in memory, and it agrees with the disk.
        const auto saved = load_vault_list(root() / "data" / kListFileName, key_);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(saved->value_or(std::vector<core::Entry>{}), entries);
        const bool marker = folder() && krvault::read_folder_marker(item_dir()).has_value();
        if (operation() != Operation::unlock || (!finished && entries.size() == 1)) {
            ASSERT_EQ(entries.size(), 1u);
            const core::Entry& entry = entries[0];
            EXPECT_EQ(entry.id, kId);
            EXPECT_EQ(entry.path, entry_.path);
            if (entry.pending) {
                EXPECT_EQ(operation(), Operation::unlock);
                EXPECT_TRUE(folder() && marker)
                    << "only a folder with its marker stays marked after the start";
            } else if (folder()) {
                EXPECT_TRUE(marker) << "a listed folder lost its marker";
            } else {
                EXPECT_TRUE(locked_paths.contains(entry.path)) << "a listed file is not a whole locked file";
            }
            if (finished && folder()) {
                const auto counted = krvault::read_folder_marker(item_dir());
                ASSERT_TRUE(counted);
                EXPECT_EQ(counted->file_count, locked_paths.size());
                EXPECT_EQ(entry.file_count, locked_paths.size());
            }
        } else {
            EXPECT_TRUE(entries.empty());
            EXPECT_TRUE(locked_paths.empty()) << "an item gone from the list left locked files";
            EXPECT_FALSE(marker) << "an item gone from the list left its marker";
        }
    }

    CrashScratch scratch_;
    testing::TempDir out_;
    const crypto::Key32 key_ = testing::random_key();
    core::Entry entry_;
    core::OpenedItem opened_;
    std::uint64_t saved_by_seal_ = 0;
    std::map<fs::path, std::set<std::string>> versions_;  // relative plain path -> every content it had
    std::map<fs::path, std::string> newest_;
};

TEST_P(OpenCrashTest, AStopAtAnyStepLosesNoEditAndTheStartLeavesSessionEmpty) {
    const CrashSetting setting{GetParam().crash, true, root()};
    const auto last = krvault::testing::crash_at_every_point(
        kCrashPointLimit, setting, [&] { prepare(); }, [&] { return run(&krvault::testing::crash_hook); },
        [&](int k, bool finished) { check(k, finished); });
    ASSERT_TRUE(last);
    EXPECT_LT(*last, kCrashPointLimit) << "the run never got through";
}

std::vector<OpenCrashCase> every_case() {
    std::vector<OpenCrashCase> cases;
    for (const Operation operation : {Operation::open, Operation::seal, Operation::unlock})
        for (const bool folder : {false, true})
            for (const Crash crash : {Crash::kill, Crash::power_loss})
                cases.push_back({operation, folder, crash});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Items, OpenCrashTest, ::testing::ValuesIn(every_case()), case_name);

// One whole run in this process, its steps recorded: what it publishes is synced before a copy
// that was there at the start loses its name.
class OpenStepOrderTest : public OpenCrashTest {};

TEST_P(OpenStepOrderTest, EveryNewNameIsDurableBeforeACopyGoes) {
    prepare();
    ASSERT_FALSE(HasFatalFailure());
    std::set<std::string> originals = krvault::testing::files_under(root());
    const auto steps =
        krvault::testing::record_steps(true, [&] { return run(&krvault::testing::StepLog::hook); });
    for (const std::string& fault : krvault::testing::durability_order_faults(steps, originals))
        ADD_FAILURE() << fault;
}

std::vector<OpenCrashCase> each_operation() {
    std::vector<OpenCrashCase> cases;
    for (const Operation operation : {Operation::open, Operation::seal, Operation::unlock})
        for (const bool folder : {false, true}) cases.push_back({operation, folder, Crash::kill});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Items, OpenStepOrderTest, ::testing::ValuesIn(each_operation()), case_name);

}  // namespace
}  // namespace kelvaris::vault
