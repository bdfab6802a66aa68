// Repairing saves a crash cut off, on real locked files: leftovers put back under their proper
// name, deleted only when a copy in "session" or "kept" proves their content is held, and a
// plain file beside its locked file removed only when a copy holds all of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/random.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/names.hpp"
#include "locked_files.hpp"
#include "support/disk_hook.hpp"
#include "support/temp_dir.hpp"
#include "vault/opened.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;
using core::Entry;
using core::EntryKind;

// Each fixture draws its own random key, so files locked with it belong to a vault other than the
// one of other_key_.
crypto::Key32 fresh_key() {
    crypto::Key32 key;
    crypto::random_bytes(key.span());
    return key;
}

// Sets both the access time and the modification time to whole seconds without following links, so
// tests can rank leftovers by age whatever order they were made in.
void set_mtime(const fs::path& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class RepairTest : public testing::TempDirTest {
  protected:
    // The kept folder must exist before each repair, so the tests that wipe it between cases
    // create it again.
    void SetUp() override {
        fs::create_directories(files_);
        fs::create_directories(local_ / kKeptFolder);
    }

    // A locked file at `at` whose header holds `name`, under this vault's key or another.
    fs::path locked(const fs::path& at, const std::string& name, std::string_view content,
                    const crypto::Key32* key = nullptr) {
        // made_ numbers every scratch file, so no two lockings in one test write to the same
        // scratch path.
        return testing::lock_named_file(key ? *key : key_, dir_ / ("scratch-" + std::to_string(made_++)), at,
                                        name, content);
    }
    // On a decrypt failure this returns the error message in parentheses instead of content, so a
    // comparison fails with the reason shown rather than aborting the test.
    std::string decrypted(const fs::path& path) {
        const fs::path out = dir_ / ("out-" + std::to_string(made_++));
        const auto copy = krvault::decrypt_to(key_, path, out);
        if (!copy) return "(" + copy.error().message() + ")";
        return testing::read_file(*copy);
    }
    // The id is random with a "v-" prefix; copies in session and kept are placed in folders named
    // by this id.
    static Entry file_item(const fs::path& path, const std::string& name) {
        Entry entry;
        entry.id = "v-" + crypto::random_hex(8);
        entry.path = path.string();
        entry.name = name;
        entry.file_count = 1;
        return entry;
    }
    static void write(const fs::path& path, std::string_view content) {
        fs::create_directories(path.parent_path());
        testing::write_file(path, content);
    }
    // Only the folder test passes a set of item ids; every other test passes none. The bool is
    // true only when the entries list itself changed.
    bool repair(std::vector<Entry>& entries, const std::set<std::string>* found = nullptr) {
        return repair_interrupted_saves(entries, key_, local_, found);
    }

    crypto::Key32 key_ = fresh_key();
    crypto::Key32 other_key_ = fresh_key();
    fs::path files_ = dir_ / "files";
    fs::path local_ = dir_ / "local";
    int made_ = 0;
};

TEST_F(RepairTest, AnItemAtItsOwnLeftoverGetsAFreeProperName) {
    struct Case {
        const char* what;
        std::vector<std::string> taken;  // names already there
        bool other_item_records_target;
        bool rename_fails;
        std::optional<std::string> expected;  // the name it ends under; none: left as it was
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"proper name free", {}, false, false, "notes.txt.krv", false},
        {"proper name taken", {"notes.txt.krv"}, false, false, "notes.txt (2).krv", false},
        {"two names taken", {"notes.txt.krv", "notes.txt (2).krv"}, false, false, "notes.txt (3).krv", false},
        {"another item records the target", {}, true, false, "notes.txt.krv", true},
        {"the rename fails", {}, false, true, std::nullopt, false},
    };
    // Each case gets its own numbered folder under files_, so files from one case are never seen
    // by the next.
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = files_ / std::to_string(row++);
        // The item records the leftover itself as its path, so repair must move the leftover to a
        // proper name and point the item there.
        const fs::path leftover = locked(folder / ".notes.txt.krv.prev-1a2b", "notes.txt", "my notes");
        for (const auto& name : c.taken) write(folder / name, "something else");
        std::vector<Entry> entries = {file_item(leftover, "notes.txt")};
        const Entry other = file_item(folder / "notes.txt.krv", "notes.txt");
        // When another entry already records notes.txt.krv, the leftover still takes that name,
        // but this item is removed instead of being kept as a duplicate.
        if (c.other_item_records_target) entries.push_back(other);
        const Entry before = entries.front();

        // The injection makes renames of paths matching the leftover's prefix fail with EACCES. It
        // is held only around the repair call, so decrypted() and later cases run unhindered.
        std::optional<krvault::testing::ScopedInjection> failing;
        if (c.rename_fails)
            failing.emplace(std::vector<krvault::testing::Injection>{
                {krvault::DiskStep::rename, ".notes.txt.krv.prev-", EACCES}});
        const bool changed = repair(entries);
        failing.reset();

        // A failed rename must leave the entries, the report of no change and the leftover's
        // content exactly as they were.
        if (!c.expected) {
            EXPECT_FALSE(changed);
            EXPECT_EQ(entries, std::vector<Entry>{before});
            EXPECT_EQ(decrypted(leftover), "my notes");
            continue;
        }
        EXPECT_TRUE(changed);
        EXPECT_FALSE(fs::exists(leftover));
        EXPECT_EQ(decrypted(folder / *c.expected), "my notes");
        if (c.dropped) {
            EXPECT_EQ(entries, std::vector<Entry>{other});
        } else {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].id, before.id);
            EXPECT_EQ(entries[0].path, (folder / *c.expected).string());
        }
        // Numbered names are picked past files already present, and those files keep their own
        // content.
        for (const auto& name : c.taken) EXPECT_EQ(testing::read_file(folder / name), "something else");
    }
}

TEST_F(RepairTest, OnlyTheNewestOfThisVaultsLeftoversTakesAMissingLockedFile) {
    const fs::path folder = files_ / "docs";
    const fs::path oldest = locked(folder / ".plan.md.krv.prev-a", "plan.md", "oldest");
    const fs::path newest = locked(folder / ".plan.md.krv.prev-b", "plan.md", "newest");
    const fs::path middle = locked(folder / ".plan.md.krv.prev-c", "plan.md", "middle");
    // Later still, but not this vault's file or not of this name: never taken.
    const fs::path foreign = locked(folder / ".plan.md.krv.prev-d", "plan.md", "foreign", &other_key_);
    const fs::path misnamed = locked(folder / ".plan.md.krv.prev-e", "other.md", "misnamed");
    // The mtimes run against the suffix order: prev-b at 3000 is the newest valid one. foreign
    // (5000) and misnamed (6000) are later still, but they fail the key check or the header-name
    // check.
    set_mtime(oldest, 1000);
    set_mtime(newest, 3000);
    set_mtime(middle, 2000);
    set_mtime(foreign, 5000);
    set_mtime(misnamed, 6000);

    std::vector<Entry> entries = {file_item(folder / "plan.md.krv", "plan.md")};
    const auto before = entries;
    // The item already records the proper name, so the entries don't change and repair returns
    // false even though a file was moved into place.
    EXPECT_FALSE(repair(entries));
    EXPECT_EQ(entries, before);
    EXPECT_EQ(decrypted(folder / "plan.md.krv"), "newest");
    EXPECT_FALSE(fs::exists(newest));
    // With no copy in session or kept, none of the other leftovers is deleted.
    for (const auto& stays : {oldest, middle, foreign, misnamed}) EXPECT_TRUE(fs::exists(stays)) << stays;
}

TEST_F(RepairTest, LeftoversGoOnlyWhenACopyOfTheFirstKindEqualsTheLockedFile) {
    // Longer than one chunk, so that the comparison crosses chunks; the differing copy differs
    // only in the second.
    std::string content(65536 * 2 + 5, 'x');
    std::string differs = content;
    // 65536 * 2 + 5 is 131077 bytes. Index 65539 lies 3 bytes into the second 65536-byte chunk, so
    // a comparison that stopped after the first chunk would wrongly find them equal.
    differs[65536 + 3] = 'y';
    struct Case {
        const char* what;
        std::string copy_at;  // below the local folder; "{id}" is the item's id; empty: no copy
        std::string copy;
        bool deleted;
    };
    // Only session/{id} and kept/<n>-unsaved-session/{id} count here. A copy directly in
    // kept/100-{id} does not, although the plain-file test below accepts that same place.
    const std::vector<Case> cases = {
        {"no copy anywhere", "", "", false},
        {"an equal copy in session", "session/{id}/big.bin", content, true},
        {"a copy in session differing in the second chunk", "session/{id}/big.bin", differs, false},
        {"a shorter copy in session", "session/{id}/big.bin", content.substr(0, 70000), false},
        {"an equal copy in a kept session", "kept/100-unsaved-session/{id}/big.bin", content, true},
        {"an equal copy kept without the id", "kept/100-{id}/big.bin", content, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = files_ / std::to_string(row++);
        // mine holds other content than the locked file. It is removed when a copy equals the
        // locked file, not when a copy equals the leftover.
        const fs::path target = locked(folder / "big.bin.krv", "big.bin", content);
        const fs::path mine = locked(folder / ".big.bin.krv.prev-1", "big.bin", "an older version");
        const fs::path foreign =
            locked(folder / ".big.bin.krv.prev-2", "big.bin", "another vault's", &other_key_);
        std::vector<Entry> entries = {file_item(target, "big.bin")};
        if (!c.copy_at.empty()) {
            std::string rel = c.copy_at;
            // Every non-empty copy_at in this table holds "{id}", so find does not return npos
            // here.
            rel.replace(rel.find("{id}"), 4, entries[0].id);
            write(local_ / rel, c.copy);
        }

        // The target exists in every case, so the entries never change. Only whether the leftover
        // survives differs between cases.
        EXPECT_FALSE(repair(entries));
        EXPECT_EQ(fs::exists(mine), !c.deleted);
        EXPECT_TRUE(fs::exists(foreign));
        EXPECT_EQ(decrypted(target), content);
        // Wiping session and kept, then recreating kept, gives the next case a start with no
        // copies.
        fs::remove_all(local_ / kSessionFolder);
        fs::remove_all(local_ / kKeptFolder);
        fs::create_directories(local_ / kKeptFolder);
    }
}

TEST_F(RepairTest, APlainFileBesideItsLockedFileGoesOnlyWhenACopyHoldsAllOfIt) {
    struct Case {
        const char* what;
        std::string plain;
        std::string copy_at;  // as above
        std::string copy;
        bool deleted;
    };
    // A plain file counts as held when it is a non-empty prefix of a copy. "kept" starts "kept
    // words", so it goes. "kepT" differs at the fourth byte, and the 19-byte "kept words and more"
    // runs past the 10-byte copy. The empty file stays.
    const std::vector<Case> cases = {
        {"empty, beside a kept copy", "", "kept/100-{id}/a.txt", "kept words", false},
        {"the start of a kept copy", "kept", "kept/100-{id}/a.txt", "kept words", true},
        {"the start of a copy in a folder of kept", "kept", "kept/100-unsaved-x/any/a.txt", "kept words",
         true},
        {"equal to the session copy", "kept words", "session/{id}/a.txt", "kept words", true},
        {"differs from the copy", "kepT", "kept/100-{id}/a.txt", "kept words", false},
        {"longer than the copy", "kept words and more", "kept/100-{id}/a.txt", "kept words", false},
        {"no copy", "kept words", "", "", false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = files_ / std::to_string(row++);
        const fs::path target = locked(folder / "a.txt.krv", "a.txt", "kept words");
        write(folder / "a.txt", c.plain);
        std::vector<Entry> entries = {file_item(target, "a.txt")};
        if (!c.copy_at.empty()) {
            std::string rel = c.copy_at;
            // Unlike the test above, this table has a path without "{id}", so the find result is
            // checked against npos before replacing.
            if (const auto at = rel.find("{id}"); at != std::string::npos) rel.replace(at, 4, entries[0].id);
            write(local_ / rel, c.copy);
        }

        EXPECT_FALSE(repair(entries));
        EXPECT_EQ(fs::exists(folder / "a.txt"), !c.deleted);
        // Whatever happens to the plain file, the locked file keeps its content.
        EXPECT_EQ(decrypted(target), "kept words");
        fs::remove_all(local_ / kSessionFolder);
        fs::remove_all(local_ / kKeptFolder);
        fs::create_directories(local_ / kKeptFolder);
    }
}

TEST_F(RepairTest, FolderItemsAreSettledInsideAndOnlyTheFoundOnesAreLookedAt) {
    const fs::path box = files_ / "box";
    const fs::path shelf = files_ / "shelf";
    for (const auto& folder : {box, shelf}) {
        fs::create_directories(folder / "deep");
        // A failed marker write stops the test here, before any item is made.
        ASSERT_TRUE(krvault::write_folder_marker(folder, 1));
    }
    // Both folders hold the same leftover for a missing letter.odt.krv, so any difference in the
    // outcome comes only from found.
    const fs::path in_box = locked(box / "deep" / ".letter.odt.krv.prev-x", "letter.odt", "dear");
    const fs::path in_shelf = locked(shelf / "deep" / ".letter.odt.krv.prev-x", "letter.odt", "dear");
    Entry box_item = file_item(box, "box");
    box_item.kind = EntryKind::folder;
    Entry shelf_item = file_item(shelf, "shelf");
    shelf_item.kind = EntryKind::folder;
    std::vector<Entry> entries = {box_item, shelf_item};

    // Present beside its leftover, which goes: the item's session copy, at its place in the
    // folder, holds the same content.
    locked(box / "deep" / "memo.txt.krv", "memo.txt", "memo");
    const fs::path memo_leftover = locked(box / "deep" / ".memo.txt.krv.prev-x", "memo.txt", "older memo");
    // The session copy mirrors the file's place inside the item: session/<box id>/deep/memo.txt
    // stands for box/deep/memo.txt.krv.
    write(local_ / kSessionFolder / box_item.id / "deep" / "memo.txt", "memo");

    const std::set<std::string> found = {box_item.id};
    // Folder items keep their own paths, so the entries are unchanged and repair returns false.
    EXPECT_FALSE(repair(entries, &found));
    EXPECT_FALSE(fs::exists(memo_leftover));
    EXPECT_EQ(decrypted(box / "deep" / "memo.txt.krv"), "memo");
    EXPECT_EQ(decrypted(box / "deep" / "letter.odt.krv"), "dear");
    EXPECT_FALSE(fs::exists(in_box));
    // shelf's id is absent from found, so its leftover stays and no letter.odt.krv is made there.
    EXPECT_TRUE(fs::exists(in_shelf));
    EXPECT_FALSE(fs::exists(shelf / "deep" / "letter.odt.krv"));
}

TEST_F(RepairTest, AnEmptyListOnlyListsKept) {
    const fs::path folder = files_ / "loose";
    const fs::path leftover = locked(folder / ".x.krv.prev-1", "x", "x");
    std::mutex mutex;
    std::vector<std::string> touched;
    krvault::testing::ScopedDiskHook hook(
        krvault::testing::ScopedDiskHook::Fn([&](krvault::DiskStep, std::string_view path) {
            // The mutex guards touched in case the hook is called from more than one thread.
            const std::lock_guard lock(mutex);
            if (!path.empty()) touched.emplace_back(path);
            // Returning 0 lets every disk step go ahead; only the path is recorded.
            return 0;
        }));
    std::vector<Entry> entries;
    EXPECT_FALSE(repair(entries));
    // With no entries, every path repair touches lies under kept, so even the loose leftover under
    // files_ is never reached.
    for (const auto& path : touched) EXPECT_TRUE(path.starts_with((local_ / kKeptFolder).string())) << path;
    EXPECT_TRUE(fs::exists(leftover));
}

}  // namespace
}  // namespace kelvaris::vault
