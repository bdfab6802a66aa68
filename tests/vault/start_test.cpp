/*
 * Tests how the vault settles, at start, the items whose last lock or unlock was interrupted, and
 * how a key is put into memory with its list. The fixture builds a fake core over a temporary
 * folder. Each test writes real files with the krvault helpers, saves a list of entries, calls
 * `open_vault_at_start` or `put_key_in_place`, and then checks the entries in memory, the
 * interrupted-lock notices, the saved list, the folders returned for the temporary-file sweep and
 * the files left on disk. The main test is driven by a table whose rows each arrange their files
 * in their own numbered folder and state whether their entry is dropped, cleared of its pending
 * operation or kept.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/format.hpp"
#include "krvault/names.hpp"
#include "support/bytes.hpp"
#include "support/eventually.hpp"
#include "support/fake_core.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Locks the file beside itself, as the vault does, and gives the locked file's path.
fs::path lock_beside(const crypto::Key32& key, const fs::path& plain) {
    // `unique_path` picks a free name in the plain file's folder from its file name. In the rows'
    // empty folders this is `a.txt.krv`, as their expected contents show.
    auto locked =
        krvault::lock_file(key, plain, krvault::unique_path(plain.parent_path(), plain.filename().string()));
    // Aborts instead of asserting, because gtest's `ASSERT` macros only work in functions
    // returning `void`; a failed lock would make every later expectation meaningless.
    if (!locked) std::abort();
    return *locked;
}

// The plain file as the lock read it, there again: the content, with the time its header records.
void plain_as_locked(const crypto::Key32& key, const fs::path& locked, const fs::path& plain,
                     std::string_view content) {
    // Reads the header the lock wrote, for the modification time it recorded of the plain file.
    const auto info = krvault::read_header_at(key, locked);
    if (!info) std::abort();
    write_file(plain, content);
    // The first timespec is the access time, left as it is by `UTIME_OMIT`. The second sets the
    // modification time to the header's seconds and nanoseconds, so the rewritten plain file
    // matches the one the lock read, both in content and in time.
    const struct timespec times[2] = {
        {0, UTIME_OMIT}, {static_cast<time_t>(info->mtime), static_cast<long>(info->mtime_nanos)}};
    // `AT_SYMLINK_NOFOLLOW` makes the call act on the path itself should it be a link.
    if (::utimensat(AT_FDCWD, plain.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) std::abort();
}

// A file moved aside to be deleted, as a lock does in its last step.
void retire(const fs::path& file) {
    // The file stays in the same folder, and only the name `retired_name` builds from its file
    // name marks it as on its way out.
    fs::rename(file, file.parent_path() / krvault::retired_name(file.filename().string()));
}

// File entries count one file and folder entries zero. `added_at` is fixed at 1 so every built
// entry is deterministic and compares equal to what a reload gives back.
core::Entry entry_of(std::string id, const fs::path& path, std::string name, core::EntryKind kind,
                     std::optional<core::PendingOp> pending) {
    core::Entry entry;
    entry.id = std::move(id);
    entry.path = path.string();
    entry.name = std::move(name);
    entry.kind = kind;
    entry.file_count = kind == core::EntryKind::file ? 1 : 0;
    entry.added_at = 1;
    entry.pending = pending;
    return entry;
}

// The text expected in `interrupted_locks` for a file whose lock never produced a locked file. The
// name goes between curly quotes exactly as given, even when it holds curly quotes itself.
std::string notice_for(std::string_view name) {
    return "Kelvaris stopped while it was locking \u201c" + std::string(name) +
           "\u201d, so it is not locked. Lock it again.";
}

class VaultStartTest : public testing::TempDirTest {
  protected:
    // Some tests write straight into `files_` rather than into a numbered sub-folder, so it is
    // made before any test body runs.
    VaultStartTest() { fs::create_directories(files_); }

    // A list state holding only these entries, with every other field left at its default.
    core::VaultState state_of(std::vector<core::Entry> entries) const {
        core::VaultState state;
        state.entries = std::move(entries);
        return state;
    }
    // Saves through `save_vault_list` under `key_`, the key the start is later given, so the list
    // is the one that key opens.
    void save_list(const std::vector<core::Entry>& entries) const {
        fs::create_directories(core_->data_dir);
        ASSERT_TRUE(save_vault_list(state_of(entries), core_->data_dir, key_));
    }
    std::vector<core::Entry> entries_in_memory() const {
        // Copies the entries out under the state's lock, so the checks run on a snapshot.
        return core_->vault.state.with([](const core::VaultState& state) { return state.entries; });
    }
    // The key the start left in the core's unlock state, or empty when none was put in place.
    std::optional<crypto::Key32> key_in_memory() const { return core_->unlock.vault_key.get(); }
    bool changed_event_sent() const {
        const auto events = fakes_.shell->events();
        return std::any_of(events.begin(), events.end(),
                           [](const auto& event) { return event.event == "vault://changed"; });
    }

    testing::FakeServices fakes_;
    // Made over `dir_` with `fakes_`, which is declared first and so is constructed before the
    // core that uses it.
    std::shared_ptr<core::Core> core_ = testing::make_fake_core(fakes_, dir_);
    // A fresh random key for each test, so no test can open another's list.
    const crypto::Key32 key_ = testing::random_key();
    const fs::path files_ = dir_ / "files";
};

// ---- the start's table, one row per interrupted item, all settled by one start

enum class Settles { dropped, cleared, kept };

struct Row {
    // Printed with each failed expectation of the row.
    const char* what;
    core::EntryKind kind;
    // The operation recorded on the row's entry; kept rows expect it unchanged afterwards.
    core::PendingOp pending;
    // Makes the row's files in its own folder and gives the entry's path and name.
    std::function<std::pair<fs::path, std::string>(const crypto::Key32& key, const fs::path& folder)> arrange;
    Settles settles;
    // Whether the row adds one notice to `interrupted_locks`; the test counts these against the
    // notices it finds.
    bool notice;
    // What the row's folder holds afterwards: name -> content ("" for a locked file or a folder).
    std::map<std::string, std::string> left;
};

// Written into every plain file, so a plain file that is left or brought back can be checked by
// its content.
constexpr std::string_view kContent = "the content of a user's file";

std::vector<Row> start_rows() {
    using K = core::EntryKind;
    using P = core::PendingOp;
    // Locks `a.txt` into its locked file. If given content, it then writes `a.txt` again with it;
    // an empty content writes nothing more.
    const auto locked_with_plain = [](std::string_view plain_content) {
        return [plain_content](const crypto::Key32& key, const fs::path& folder) {
            write_file(folder / "a.txt", kContent);
            const fs::path locked = lock_beside(key, folder / "a.txt");
            if (!plain_content.empty()) write_file(folder / "a.txt", plain_content);
            return std::pair{locked, std::string("a.txt")};
        };
    };
    // Locks, then puts the plain file back with the same content and the header's time, as it
    // stood when the lock read it. With `retired`, that plain file then moves to its retired name.
    const auto locked_and_plain_as_locked = [](bool retired) {
        return [retired](const crypto::Key32& key, const fs::path& folder) {
            write_file(folder / "a.txt", kContent);
            const fs::path locked = lock_beside(key, folder / "a.txt");
            plain_as_locked(key, locked, folder / "a.txt", kContent);
            if (retired) retire(folder / "a.txt");
            return std::pair{locked, std::string("a.txt")};
        };
    };
    // Locks nothing, yet the entry points at `a.txt.krv`, which never exists. The list thus claims
    // an item that was never locked, with or without a plain file, retired or not.
    const auto plain_only = [](bool plain, bool retired) {
        return [plain, retired](const crypto::Key32&, const fs::path& folder) {
            if (plain) write_file(folder / "a.txt", kContent);
            if (retired) retire(folder / "a.txt");
            return std::pair{folder / "a.txt.krv", std::string("a.txt")};
        };
    };
    // A folder of two files in a sub-folder, locked with its marker unless told otherwise.
    const auto folder_item = [](bool exists, bool locked, bool marker, bool one_plain, bool one_retired) {
        // When `exists` is false, only the path is returned and nothing is made. Otherwise
        // `two.pdf` is locked whenever `locked` is set, `2023/one.pdf` is locked unless
        // `one_plain`, and `one_retired` puts that one's plain file back as locked and retires it.
        return [=](const crypto::Key32& key, const fs::path& folder) {
            const fs::path item = folder / "Taxes";
            if (!exists) return std::pair{item, std::string("Taxes")};
            fs::create_directories(item / "2023");
            write_file(item / "2023" / "one.pdf", kContent);
            write_file(item / "two.pdf", kContent);
            if (locked) {
                lock_beside(key, item / "two.pdf");
                if (!one_plain) {
                    const fs::path one = lock_beside(key, item / "2023" / "one.pdf");
                    if (one_retired) {
                        plain_as_locked(key, one, item / "2023" / "one.pdf", kContent);
                        retire(item / "2023" / "one.pdf");
                    }
                }
            }
            // The marker records a count of 2, the two files of the tree; a marker that cannot be
            // written aborts the test.
            if (marker && !krvault::write_folder_marker(item, 2)) std::abort();
            return std::pair{item, std::string("Taxes")};
        };
    };
    // The same text `locked_with_plain("changed since")` writes, so those rows can expect the
    // plain file left with it.
    const std::string other_content = "changed since";
    // The order is relied on below. `folders[12]` is the folder-unlock row whose folder is gone,
    // `folders[13]` the one whose marker is still there, and the last row the one with a retired
    // file below.
    return {
        {"lock: locked whole, the plain file as it was",
         K::file,
         P::lock,
         locked_and_plain_as_locked(false),
         Settles::cleared,
         false,
         {{"a.txt.krv", ""}}},
        {"lock: locked whole, the plain file gone",
         K::file,
         P::lock,
         locked_with_plain(""),
         Settles::cleared,
         false,
         {{"a.txt.krv", ""}}},
        {"lock: locked whole, the plain file changed since",
         K::file,
         P::lock,
         locked_with_plain("changed since"),
         Settles::cleared,
         false,
         {{"a.txt.krv", ""}, {"a.txt", other_content}}},
        {"lock: locked whole, the plain file retired as it was",
         K::file,
         P::lock,
         locked_and_plain_as_locked(true),
         Settles::cleared,
         false,
         {{"a.txt.krv", ""}}},
        {"lock: nothing locked, the plain file there",
         K::file,
         P::lock,
         plain_only(true, false),
         Settles::dropped,
         true,
         {{"a.txt", std::string(kContent)}}},
        {"lock: nothing locked, the plain file retired",
         K::file,
         P::lock,
         plain_only(true, true),
         Settles::dropped,
         true,
         {{"a.txt", std::string(kContent)}}},
        {"lock: nothing locked, nothing there",
         K::file,
         P::lock,
         plain_only(false, false),
         Settles::dropped,
         false,
         {}},
        {"lock: a locked file of another key, the plain file there",
         K::file,
         P::lock,
         [](const crypto::Key32&, const fs::path& folder) {
             // The lock is made with a different random key, so `key_` cannot read this locked
             // file's header. The plain file is then written again, leaving both side by side.
             write_file(folder / "a.txt", kContent);
             const fs::path locked = lock_beside(testing::random_key(), folder / "a.txt");
             write_file(folder / "a.txt", kContent);
             return std::pair{locked, std::string("a.txt")};
         },
         Settles::dropped,
         true,
         {{"a.txt.krv", ""}, {"a.txt", std::string(kContent)}}},
        {"unlock: the locked file gone",
         K::file,
         P::unlock,
         plain_only(true, false),
         Settles::dropped,
         false,
         {{"a.txt", std::string(kContent)}}},
        {"unlock: the plain file not written yet",
         K::file,
         P::unlock,
         locked_with_plain(""),
         Settles::cleared,
         false,
         {{"a.txt.krv", ""}}},
        {"unlock: the plain file written whole",
         K::file,
         P::unlock,
         locked_and_plain_as_locked(false),
         Settles::dropped,
         false,
         {{"a.txt", std::string(kContent)}}},
        {"unlock: a plain file that is not the locked one",
         K::file,
         P::unlock,
         locked_with_plain("changed since"),
         Settles::cleared,
         false,
         {{"a.txt.krv", ""}, {"a.txt", other_content}}},
        {"folder unlock: the folder gone",
         K::folder,
         P::unlock,
         folder_item(false, false, false, false, false),
         Settles::dropped,
         false,
         {}},
        {"folder unlock: the marker still there",
         K::folder,
         P::unlock,
         folder_item(true, true, true, false, false),
         Settles::kept,
         false,
         {{"Taxes", ""}}},
        {"folder unlock: the marker gone",
         K::folder,
         P::unlock,
         folder_item(true, false, false, false, false),
         Settles::dropped,
         false,
         {{"Taxes", ""}}},
        {"folder lock: the folder gone",
         K::folder,
         P::lock,
         folder_item(false, false, false, false, false),
         Settles::cleared,
         false,
         {}},
        {"folder lock: no marker yet",
         K::folder,
         P::lock,
         folder_item(true, true, false, false, false),
         Settles::kept,
         false,
         {{"Taxes", ""}}},
        {"folder lock: a plain file left below",
         K::folder,
         P::lock,
         folder_item(true, true, true, true, false),
         Settles::kept,
         false,
         {{"Taxes", ""}}},
        {"folder lock: every file locked",
         K::folder,
         P::lock,
         folder_item(true, true, true, false, false),
         Settles::cleared,
         false,
         {{"Taxes", ""}}},
        {"folder lock: a retired file below goes back and counts",
         K::folder,
         P::lock,
         folder_item(true, true, true, false, true),
         Settles::kept,
         false,
         {{"Taxes", ""}}},
    };
}

TEST_F(VaultStartTest, SettlesEachInterruptedItemByTheTable) {
    const std::vector<Row> rows = start_rows();
    std::vector<core::Entry> entries;
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each row gets its own numbered folder, so rows never share files and the listing
        // afterwards shows only that row's.
        const fs::path folder = files_ / std::to_string(i);
        fs::create_directories(folder);
        const auto [path, name] = rows[i].arrange(key_, folder);
        // The id `v-<index>` ties `entries[i]` to `rows[i]` when the results are checked.
        entries.push_back(entry_of("v-" + std::to_string(i), path, name, rows[i].kind, rows[i].pending));
        folders.push_back(folder);
    }
    // An item no one was working on is only looked at for the sweep.
    write_file(files_ / "calm.txt", kContent);
    // This entry sits in `files_` itself, which the sweep checks below expect among the returned
    // folders.
    entries.push_back(entry_of("v-calm", lock_beside(key_, files_ / "calm.txt"), "calm.txt",
                               core::EntryKind::file, std::nullopt));
    save_list(entries);

    // Returns the folders to sweep for left-over temporary files; the checks on them come at the
    // end.
    const std::vector<fs::path> sweep = open_vault_at_start(*core_, key_);

    ASSERT_TRUE(key_in_memory());
    EXPECT_TRUE(crypto::constant_time_equal(key_in_memory()->span(), key_.span()));
    const std::vector<core::Entry> now = entries_in_memory();
    const std::vector<std::string> notices = core_->vault.interrupted_locks.get();
    std::size_t notices_due = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const auto found =
            std::find_if(now.begin(), now.end(), [&](const auto& e) { return e.id == entries[i].id; });
        switch (row.settles) {
            case Settles::dropped:
                EXPECT_EQ(found, now.end()) << row.what;
                break;
            // Cleared means the entry stays but no longer carries a pending operation.
            case Settles::cleared:
                ASSERT_NE(found, now.end()) << row.what;
                EXPECT_FALSE(found->pending) << row.what;
                break;
            // Kept means the entry still carries the very operation the row gave it.
            case Settles::kept:
                ASSERT_NE(found, now.end()) << row.what;
                EXPECT_EQ(found->pending, row.pending) << row.what;
                break;
        }
        std::map<std::string, std::string> left;
        for (const auto& item : fs::directory_iterator(folders[i])) {
            const std::string name = item.path().filename();
            // Folders and locked files map to `""`, plain files to their content. The map thus
            // shows which plain files survive and what they hold, for example `{a.txt.krv: "",
            // a.txt: "changed since"}` for the row whose plain file changed.
            left[name] =
                item.is_directory() || krvault::is_locked_file(item.path()) ? "" : read_file(item.path());
        }
        EXPECT_EQ(left, row.left) << row.what;
        if (row.notice) ++notices_due;
    }
    // Only the count is checked against the rows. Every noticed row names `a.txt`, so each notice
    // must equal the same text.
    EXPECT_EQ(notices.size(), notices_due);
    for (const std::string& notice : notices) EXPECT_EQ(notice, notice_for("a.txt"));
    // The retired file of the last folder row is back under its name, plain, before it counted.
    EXPECT_EQ(read_file(folders.back() / "Taxes" / "2023" / "one.pdf"), kContent);

    ASSERT_NE(std::find_if(now.begin(), now.end(), [](const auto& e) { return e.id == "v-calm"; }),
              now.end());
    // No item is still marked as being worked on once the start has settled.
    EXPECT_TRUE(core_->vault.state.with([](const core::VaultState& state) { return state.busy.empty(); }));
    // Reads the list back from the data folder; equal to the entries in memory means the settled
    // state was saved.
    auto saved = load_vault_list(core_->data_dir / kListFileName, key_);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(**saved, now) << "the settled list is saved";
    EXPECT_TRUE(changed_event_sent());

    // Every folder that may hold a left-over temporary file of an item: a file's folder, each
    // folder of a folder item's tree; never one twice.
    const std::set<fs::path> swept(sweep.begin(), sweep.end());
    // Turning the sweep into a set keeps its size only when no folder was returned twice.
    EXPECT_EQ(swept.size(), sweep.size());
    EXPECT_TRUE(swept.contains(files_));
    EXPECT_TRUE(swept.contains(folders[0]));
    // `folders[13]`, whose marker kept the folder locked, contributes its item folder and the
    // sub-folder below it.
    EXPECT_TRUE(swept.contains(folders[13] / "Taxes"));
    EXPECT_TRUE(swept.contains(folders[13] / "Taxes" / "2023"));
    EXPECT_FALSE(swept.contains(folders[12] / "Taxes")) << "a folder that is gone";
}

TEST_F(VaultStartTest, NamesTheItemInTheNotice) {
    // A plain file with no locked file beside it and a pending lock: the start drops the entry and
    // adds one notice naming it.
    write_file(files_ / "Tax return \u201c2023\u201d.pdf", kContent);
    save_list({entry_of("v-1", files_ / "Tax return \u201c2023\u201d.pdf.krv",
                        "Tax return \u201c2023\u201d.pdf", core::EntryKind::file, core::PendingOp::lock)});
    open_vault_at_start(*core_, key_);
    EXPECT_EQ(core_->vault.interrupted_locks.get(),
              std::vector<std::string>{notice_for("Tax return \u201c2023\u201d.pdf")});
}

TEST_F(VaultStartTest, ASubFolderThatIsALinkIsNeitherSweptNorSettledThrough) {
    const fs::path item = files_ / "Taxes";
    fs::create_directories(item / "real");
    fs::create_directories(dir_ / "outside");
    // A name built with `kTempMarker`, shaped like a left-over temporary file. One copy lies
    // inside the item, the other outside, reached only through the link.
    const std::string tmp_name = ".x.txt" + std::string(krvault::kTempMarker) + "abcdefghjkmn";
    write_file(dir_ / "outside" / tmp_name, "not ours to remove");
    // A link inside the item that leads out of its tree.
    fs::create_directory_symlink(dir_ / "outside", item / "link");
    write_file(item / "real" / tmp_name, "left by a crash");
    // A marker with a count of 0, over a tree with no locked files.
    ASSERT_TRUE(krvault::write_folder_marker(item, 0));
    save_list({entry_of("v-1", item, "Taxes", core::EntryKind::folder, core::PendingOp::lock)});

    const auto sweep = open_vault_at_start(*core_, key_);
    // The item and its real sub-folder are swept, but the linked folder is not.
    EXPECT_EQ(std::set<fs::path>(sweep.begin(), sweep.end()), (std::set<fs::path>{item, item / "real"}));
    EXPECT_FALSE(fs::exists(item / "real" / tmp_name)) << "settling sweeps the item's own tree first";
    // The file reached through the link is left untouched.
    EXPECT_EQ(read_file(dir_ / "outside" / tmp_name), "not ours to remove");
}

TEST_F(VaultStartTest, NothingPendingSavesNothing) {
    write_file(files_ / "a.txt", kContent);
    // One entry with no pending operation, so the start has nothing to settle.
    save_list(
        {entry_of("v-1", lock_beside(key_, files_ / "a.txt"), "a.txt", core::EntryKind::file, std::nullopt)});
    open_vault_at_start(*core_, key_);
    EXPECT_FALSE(fs::exists(core_->data_dir / kBackupFileName)) << "no save, so no backup";
    EXPECT_EQ(entries_in_memory().size(), 1u);
    EXPECT_TRUE(changed_event_sent()) << "an open page reloads the list the key opened";
}

TEST_F(VaultStartTest, AnotherConfirmedKeyInMemorySettlesNothing) {
    write_file(files_ / "a.txt", kContent);
    save_list({entry_of("v-1", files_ / "a.txt.krv", "a.txt", core::EntryKind::file, core::PendingOp::lock)});
    // The list file's bytes before the start, so the check after it shows it was not rewritten.
    const std::string before = read_file(core_->data_dir / kListFileName);
    // A different key already held in memory. The start with `key_` then returns no folders,
    // leaves the list file as it was, adds no notice and loads no entries.
    core_->unlock.vault_key.set(testing::make_key(1));
    EXPECT_TRUE(open_vault_at_start(*core_, key_).empty());
    EXPECT_EQ(read_file(core_->data_dir / kListFileName), before);
    EXPECT_TRUE(core_->vault.interrupted_locks.get().empty());
    EXPECT_TRUE(entries_in_memory().empty());
}

// ---- the key in memory with its list

TEST_F(VaultStartTest, PutsTheKeyInWithItsListOrOnlyCompares) {
    // Key 50 differs from `key_`. The table's rule: a different confirmed key refuses and stays;
    // any other holding ends with `key_` in memory. The key stays on trust only when this call is
    // unconfirmed and no confirmed key was held, and the list is built anew only when nothing, or
    // a different on-trust key, was held. For example, `same_on_trust` confirmed gives true,
    // `key_`, no longer on trust, and the old state kept.
    const crypto::Key32 other = testing::make_key(50);
    enum class Held { none, same_confirmed, same_on_trust, other_confirmed, other_on_trust };
    const struct Case {
        Held held;
        bool confirmed;
        bool result;
        bool key_is_ours;    // afterwards
        bool on_trust;       // afterwards
        bool list_reloaded;  // the state was built anew
    } cases[] = {
        {Held::none, true, true, true, false, true},
        {Held::none, false, true, true, true, true},
        {Held::same_confirmed, true, true, true, false, false},
        {Held::same_confirmed, false, true, true, false, false},
        {Held::same_on_trust, true, true, true, false, false},
        {Held::same_on_trust, false, true, true, true, false},
        {Held::other_confirmed, true, false, false, false, false},
        {Held::other_confirmed, false, false, false, false, false},
        {Held::other_on_trust, true, true, true, false, true},
        {Held::other_on_trust, false, true, true, true, true},
    };
    // The one entry a reload brings into memory, so `list_reloaded` can be read from the entry
    // count.
    save_list({entry_of("v-1", files_ / "a.txt.krv", "a.txt", core::EntryKind::file, std::nullopt)});
    for (const Case& c : cases) {
        // The held case's number and the call's mode, printed with failures.
        const std::string what =
            std::to_string(static_cast<int>(c.held)) + (c.confirmed ? " confirmed" : " on trust");
        const bool same = c.held == Held::same_confirmed || c.held == Held::same_on_trust;
        const bool held_on_trust = c.held == Held::same_on_trust || c.held == Held::other_on_trust;
        if (c.held == Held::none) {
            core_->unlock.vault_key.set(std::nullopt);
        } else {
            // A confirmed or on-trust key of either kind is held before the call;
            // `vault_key_unconfirmed` below decides which.
            core_->unlock.vault_key.set(same ? key_ : other);
        }
        core_->unlock.vault_key_unconfirmed = held_on_trust;
        // The state is emptied and marked busy with `"work"`. A reload replaces it whole, clearing
        // `busy` and loading the one saved entry; a kept state shows `busy` still set and no
        // entries.
        core_->vault.state.with([](core::VaultState& state) {
            state = core::VaultState{};
            state.busy = {"work"};
        });

        EXPECT_EQ(put_key_in_place(*core_, key_, c.confirmed), c.result) << what;
        // Every case leaves some key in memory: `key_`, or the other confirmed key when it
        // refused.
        ASSERT_TRUE(key_in_memory()) << what;
        EXPECT_EQ(crypto::constant_time_equal(key_in_memory()->span(), key_.span()), c.key_is_ours) << what;
        EXPECT_EQ(core_->unlock.vault_key_unconfirmed.load(), c.on_trust) << what;
        const core::VaultState state = core_->vault.state.with([](const core::VaultState& s) { return s; });
        EXPECT_EQ(state.busy.empty(), c.list_reloaded) << what;
        EXPECT_EQ(state.entries.size(), c.list_reloaded ? 1u : 0u) << what;
    }
}

TEST_F(VaultStartTest, AKeyTakenWithoutTheKeyringMustOpenTheList) {
    // The bytes `save_vault_list` leaves as the list file for an empty list under `key_`, made in
    // a scratch folder so the test's data folder stays empty.
    const std::string ours = [&] {
        testing::TempDir scratch;
        EXPECT_TRUE(save_vault_list(state_of({}), scratch.path(), key_));
        return read_file(scratch / "vault.sealed");
    }();
    // The same for an empty list under another random key, so it cannot be opened with `key_`.
    const std::string theirs = [&] {
        testing::TempDir scratch;
        EXPECT_TRUE(save_vault_list(state_of({}), scratch.path(), testing::random_key()));
        return read_file(scratch / "vault.sealed");
    }();
    // The rule: with no list at all the key is taken. Otherwise it must open the main file, or the
    // backup when the main one does not open. The case "only a backup, another key's" fails even
    // though the main file is absent.
    const struct Case {
        const char* what;
        std::optional<std::string> main;
        std::optional<std::string> backup;
        bool opens;
    } cases[] = {
        {"no list yet", std::nullopt, std::nullopt, true},
        {"the list opens", ours, std::nullopt, true},
        {"the list is another key's", theirs, std::nullopt, false},
        {"only the backup opens", std::string("damaged"), ours, true},
        {"only a backup, another key's", std::nullopt, theirs, false},
        {"both another key's", theirs, theirs, false},
    };
    const fs::path data = dir_ / "lists";
    fs::create_directories(data);
    for (const Case& c : cases) {
        // Both files are removed before each case so nothing carries over; removing a file that is
        // not there just returns false.
        fs::remove(data / kListFileName);
        fs::remove(data / kBackupFileName);
        if (c.main) write_file(data / kListFileName, *c.main);
        if (c.backup) write_file(data / kBackupFileName, *c.backup);
        EXPECT_EQ(key_opens_list(data, key_), c.opens) << c.what;
    }
}

TEST_F(VaultStartTest, FindsAnEntryByItsId) {
    // The entries are set straight into memory, with no list file involved.
    core_->vault.state.with([](core::VaultState& state) {
        state.entries = {entry_of("v-1", "/a.krv", "a", core::EntryKind::file, std::nullopt)};
    });
    auto found = find_vault_entry(*core_, "v-1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "a");
    auto missing = find_vault_entry(*core_, "v-2");
    ASSERT_FALSE(missing);
    // The text of `kNoSuchItem`, as `find_vault_entry` returns it for an id no entry has.
    EXPECT_EQ(missing.error(), "no such item");
}

// ---- the start of the program

TEST_F(VaultStartTest, BuildingCoreWithTheVaultsStartLoadsAndSettlesTheList) {
    // A core of its own over a separate folder, built by `Core::create` with the vault's start
    // wired in as `open_vault`, so the whole path from start to settled list runs.
    testing::TempDir root;
    testing::FakeServices fakes;
    core::CoreConfig config = testing::fake_core_config(root);
    config.open_vault = open_vault_at_start;
    fs::create_directories(config.data_dir);
    ASSERT_TRUE(core::save_meta(config.data_dir, core::Meta{1000, 1000, std::nullopt, 0}));
    // The key is put into the fake credentials under `kVaultKeyEntry`, base64 encoded. The last
    // check expects a key found this way not to count as on trust.
    fakes.credentials->put(core::kVaultKeyEntry, codec::base64_encode(key_.span()));

    const fs::path item = root / "Photos";
    fs::create_directories(item / "2023");
    const std::string tmp_name = ".x.jpg" + std::string(krvault::kTempMarker) + "abcdefghjkmn";
    // A temporary file left in the folder item's sub-folder, which only the sweep removes.
    write_file(item / "2023" / tmp_name, "left by a crash");
    write_file(root / "b.txt", kContent);
    // The folder entry has nothing pending. The `b.txt` entry claims a pending lock with no locked
    // file beside it, so the start drops it with a notice.
    ASSERT_TRUE(save_vault_list(
        state_of(
            {entry_of("v-folder", item, "Photos", core::EntryKind::folder, std::nullopt),
             entry_of("v-cut", root / "b.txt.krv", "b.txt", core::EntryKind::file, core::PendingOp::lock)}),
        config.data_dir, key_));

    auto created = core::Core::create(fakes.services(), config);
    ASSERT_TRUE(created);
    const std::shared_ptr<core::Core> core = *created;
    // The sweep ends some time after `create` returns, so the test waits on its done flag before
    // looking at files or entries.
    ASSERT_TRUE(testing::eventually([&] { return core->jobs.temp_sweep_done->load(); }));
    const std::vector<core::Entry> entries =
        core->vault.state.with([](const core::VaultState& state) { return state.entries; });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, "v-folder");
    EXPECT_EQ(core->vault.interrupted_locks.get(), std::vector<std::string>{notice_for("b.txt")});
    EXPECT_FALSE(fs::exists(item / "2023" / tmp_name)) << "the sweep took the folders the list names";
    // Dropping the entry leaves the plain file as it was.
    EXPECT_EQ(read_file(root / "b.txt"), kContent);
    EXPECT_FALSE(core->unlock.vault_key_unconfirmed);
}

}  // namespace
}  // namespace kelvaris::vault
