/*
 * Tests sealing of opened vault items on real folders. The fixture locks plain files under a
 * temporary folder and decrypts copies into a per-item session folder, as opening does. It then
 * runs seal_opened_item and checks the SealOutcome counts, the kept copies and their reasons, the
 * locked files left on disk and the item record updated in place. Other tests call keep_copy,
 * keep_unsaved_copies and seal_plain_copy directly, using disk-step injections or hooks to fail or
 * interrupt a rename or create. A fake clock records every pause and can run code during one.
 * open_file_item or open_folder_item must run before seal(), since entry_ and item_ start empty.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crypto/random.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/io.hpp"
#include "support/disk_hook.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "vault/opened.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;
using krvault::DiskStep;
using krvault::testing::Injection;
using krvault::testing::ScopedInjection;
using testing::read_file;
using testing::write_file;

// Exact reason text expected when a copy's locked folder vanished; tests build the full reason as
// the quoted relative name, a colon and this text.
constexpr std::string_view kGoneReason =
    "the folder it was in was moved, renamed or deleted while it was open, so there was nowhere to put it "
    "back";

// A failed status yields 0 instead of throwing, so a missing path compares as 0 ticks.
std::uint64_t mtime_ticks(const fs::path& path) {
    const auto status = krvault::path_status(path);
    return status ? file_time_ticks(status->mtime) : 0;
}

// Writes new content with a time of its own, as an app's save does.
void edit(const fs::path& path, std::string_view content, std::int64_t seconds = 1'750'000'000) {
    write_file(path, content);
    // UTIME_OMIT leaves the access time alone while the second entry sets the modification time to
    // whole seconds. With the default, the sealed header is expected to record 1'750'000'000.
    // ASSERT_EQ here returns only from edit, not from the calling test.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Returns an empty list for a missing folder. Sorting makes the result comparable with a literal
// vector, whatever order the directory walk gives.
std::vector<fs::path> files_below(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Locked items on real folders, opened into "session" as opening does it.
class SealTest : public ::testing::Test {
  protected:
    // A fresh random key per test, so locked files from one test never decrypt in another. files_
    // is created for lock to write into; local_ is left to sealing or to the test.
    void SetUp() override {
        crypto::random_bytes(key_.span());
        fs::create_directories(files_);
    }

    // file_count starts at 1, which suits a file item; open_folder_item overwrites it with the
    // real count.
    static core::Entry make_entry(std::string id, std::string path, std::string name, core::EntryKind kind) {
        core::Entry entry;
        entry.id = std::move(id);
        entry.path = std::move(path);
        entry.name = std::move(name);
        entry.kind = kind;
        entry.file_count = 1;
        return entry;
    }

    // Passing clock_ makes every pause inside sealing go to the fake clock, which records it
    // instead of blocking.
    SealContext context() { return SealContext{key_, local_, clock_}; }
    // Each opened item gets its own folder under local_/session, named by its id.
    fs::path session_root(const std::string& id) const { return local_ / "session" / id; }

    // A plain file locked in place; returns the locked path.
    fs::path lock(const fs::path& plain, std::string_view content) {
        // The locked file goes beside the plain one under the name locked_file_name gives. Later
        // tests rely on this shape, for example b.txt becoming b.txt.krv.
        fs::create_directories(plain.parent_path());
        write_file(plain, content);
        auto locked = krvault::lock_file(
            key_, plain, plain.parent_path() / krvault::locked_file_name(plain.filename().string()));
        EXPECT_TRUE(locked);
        return *locked;
    }

    // Each call decrypts into a new randomly named folder under dir_, so repeated reads never
    // collide. A failed decrypt gives an empty string after recording a test failure.
    std::string plaintext(const fs::path& locked) {
        const fs::path out = dir_ / ("out-" + crypto::random_hex(4));
        auto copy = krvault::decrypt_to(key_, locked, out);
        EXPECT_TRUE(copy) << locked;
        return copy ? read_file(*copy) : std::string();
    }

    // Reads the name stored inside the header, which can differ from the locked file's own name,
    // as the last test shows with "header name.txt".
    std::string stored_name(const fs::path& locked) {
        auto header = krvault::read_header_at(key_, locked);
        return header ? std::string(header->name.begin(), header->name.end()) : std::string();
    }

    // Records the copy's size and modification ticks as they were at opening. The first test shows
    // seal refreshing these after a save, so a second seal sees nothing changed.
    core::OpenedFile open_copy(const fs::path& locked, const fs::path& folder) {
        auto copy = krvault::decrypt_to(key_, locked, folder);
        EXPECT_TRUE(copy);
        const auto status = krvault::path_status(*copy);
        return core::OpenedFile{*copy,        copy->filename().string(),      locked,
                                status->size, file_time_ticks(status->mtime), false};
    }

    // A file item "a.txt" in files_, opened.
    void open_file_item(std::string_view content = "first") {
        // Locks files_/a.txt and opens it. The copy sits directly in the session root, and opened
        // points at that copy rather than at the folder.
        const fs::path locked = lock(files_ / "a.txt", content);
        entry_ = make_entry("v-00000000000000aa", locked.string(), "a.txt", core::EntryKind::file);
        item_.root = session_root(entry_.id);
        item_.files = {open_copy(locked, item_.root)};
        item_.opened = item_.files[0].plain;
    }

    // A folder item "docs" with these files (relative path, content), locked with its marker, opened.
    void open_folder_item(const std::vector<std::pair<std::string, std::string>>& files) {
        // Every file is locked in place under files_/docs. A marker holding the number of locked
        // files is then written beside them.
        const fs::path folder = files_ / "docs";
        std::vector<fs::path> locked;
        for (const auto& [rel, content] : files) locked.push_back(lock(folder / rel, content));
        // ASSERT returns from this helper only; marker_count later reads this count back.
        ASSERT_TRUE(krvault::write_folder_marker(folder, locked.size()));
        entry_ = make_entry("v-00000000000000bb", folder.string(), "docs", core::EntryKind::folder);
        entry_.file_count = locked.size();
        item_.root = session_root(entry_.id);
        // A folder item opens as its whole session root, unlike a file item.
        item_.opened = item_.root;
        item_.files.clear();
        // locked[i] pairs with files[i], so each copy lands under the same relative folder inside
        // the session root.
        for (std::size_t i = 0; i < files.size(); ++i)
            item_.files.push_back(open_copy(locked[i], (item_.root / files[i].first).parent_path()));
    }

    // seal changes item_ in place, as the checks of item_.files after sealing show.
    SealOutcome seal() { return seal_opened_item(context(), entry_, item_); }
    std::uint64_t marker_count() const {
        // An unreadable or missing marker counts as 0.
        const auto marker = krvault::read_folder_marker(entry_.path);
        return marker ? marker->file_count : 0;
    }

    // dir_ must be declared before files_ and local_, since their initializers use it.
    testing::TempDir dir_;
    fs::path files_ = dir_ / "files";
    fs::path local_ = dir_ / "local";
    crypto::Key32 key_;
    testing::FakeClock clock_;
    core::Entry entry_;
    core::OpenedItem item_;
};

// A copy edited with a new time is sealed back, and a second seal with no further edit rewrites
// nothing.
TEST_F(SealTest, EditedFileGoesBackAndASecondSealingFindsItUnchanged) {
    open_file_item();
    const fs::path copy = item_.files[0].plain;
    edit(copy, "second, longer");

    const SealOutcome outcome = seal();
    EXPECT_EQ(outcome.saved, 1U);
    EXPECT_TRUE(outcome.kept.empty());
    EXPECT_TRUE(outcome.reasons.empty());
    EXPECT_EQ(plaintext(entry_.path), "second, longer");
    ASSERT_EQ(item_.files.size(), 1U);
    // 14 is the byte length of "second, longer"; the record takes the copy's new size and time.
    EXPECT_EQ(item_.files[0].size, 14U);
    EXPECT_EQ(item_.files[0].modified, mtime_ticks(copy));
    // The header keeps the copy's time, and no work folder stays behind.
    EXPECT_EQ(stored_name(entry_.path), "a.txt");
    // The header holds the time edit gave the copy, not the time of sealing.
    EXPECT_EQ(krvault::read_header_at(key_, entry_.path)->mtime, 1'750'000'000);
    // Each folder holds exactly one file, so sealing left no work folder or temporary file, and
    // locking left no plain a.txt.
    EXPECT_EQ(files_below(item_.root), std::vector<fs::path>{copy});
    EXPECT_EQ(files_below(files_), std::vector<fs::path>{fs::path(entry_.path)});

    const auto before = krvault::path_status(entry_.path);
    const SealOutcome again = seal();
    EXPECT_EQ(again.saved, 0U);
    // same_file against the status taken before shows the second seal left the locked file
    // untouched.
    EXPECT_TRUE(krvault::path_status(entry_.path)->same_file(*before));
}

// An edited copy whose locked file was deleted meanwhile is still sealed, recreating the locked
// file.
TEST_F(SealTest, LockedFileDeletedMeanwhileIsWrittenAgain) {
    open_file_item();
    edit(item_.files[0].plain, "edited");
    fs::remove(entry_.path);

    const SealOutcome outcome = seal();
    EXPECT_EQ(outcome.saved, 1U);
    EXPECT_EQ(plaintext(entry_.path), "edited");
}

TEST_F(SealTest, NewFileBesideAnOpenedFileBecomesAnItemOfItsOwn) {
    open_file_item();
    // An older notes.txt.krv already takes the plain name, so the new item must get a different
    // one.
    lock(files_ / "notes.txt", "an older notes.txt already locked");
    write_file(item_.root / "notes.txt", "new notes");
    // A "~$" owner file left by an app is not turned into an item; only one new entry results.
    write_file(item_.root / "~$notes.txt", "an app's lock file");

    const SealOutcome outcome = seal();
    EXPECT_EQ(outcome.saved, 0U);
    ASSERT_EQ(outcome.new_entries.size(), 1U);
    const core::Entry& added = outcome.new_entries[0];
    EXPECT_TRUE(added.id.starts_with("v-"));
    // 18 characters: the "v-" prefix plus 16 more.
    EXPECT_EQ(added.id.size(), 18U);
    // The clash with notes.txt.krv is resolved by a " (2)" suffix before the extension.
    EXPECT_EQ(added.path, (files_ / "notes.txt (2).krv").string());
    EXPECT_EQ(added.name, "notes.txt");
    EXPECT_EQ(added.kind, core::EntryKind::file);
    EXPECT_EQ(added.file_count, 1U);
    // 9 is the byte length of "new notes"; added_at comes from the fake clock.
    EXPECT_EQ(added.size, 9U);
    EXPECT_EQ(added.added_at, clock_.now_ms());
    EXPECT_EQ(plaintext(added.path), "new notes");
    // The new copy joins the opened item's file list, so it is tracked from now on.
    EXPECT_EQ(item_.files.size(), 2U);

    core::VaultState state;
    state.entries = {entry_};
    // Applying the outcome appends the new entry after the existing one and records no error.
    apply_seal_outcome(state, entry_.id, outcome);
    ASSERT_EQ(state.entries.size(), 2U);
    EXPECT_EQ(state.entries[1], added);
    EXPECT_TRUE(state.errors.empty());
}

// A file created in a new subfolder of an opened folder is sealed into the same subfolder of the
// locked folder. The marker count rises from 2 to 3.
TEST_F(SealTest, NewFileInASubFolderOfAnOpenedFolder) {
    open_folder_item({{"a.txt", "a"}, {"b.txt", "b"}});
    fs::create_directories(item_.root / "sub");
    write_file(item_.root / "sub" / "new.txt", "new");

    const SealOutcome outcome = seal();
    EXPECT_EQ(outcome.saved, 1U);
    EXPECT_EQ(outcome.new_file_count, 3U);
    EXPECT_EQ(marker_count(), 3U);
    EXPECT_EQ(plaintext(files_ / "docs" / "sub" / "new.txt.krv"), "new");
    // No pause happens, because nothing was deleted.
    EXPECT_TRUE(clock_.sleeps().empty());

    core::VaultState state;
    state.entries = {entry_};
    apply_seal_outcome(state, entry_.id, outcome);
    EXPECT_EQ(state.entries[0].file_count, 3U);
}

// Renaming files_ takes away the locked file's folder, so the edited copy cannot be sealed back.
TEST_F(SealTest, CopiesWithNowhereToGoAreKeptWithTheirReason) {
    open_file_item();
    const fs::path copy = item_.files[0].plain;
    edit(copy, "edited after the folder moved");
    fs::rename(files_, dir_ / "moved");

    const SealOutcome outcome = seal();
    EXPECT_EQ(outcome.saved, 0U);
    ASSERT_EQ(outcome.kept.size(), 1U);
    EXPECT_EQ(outcome.kept[0].filename(), "a.txt");
    // The kept copy lands in local_/kept, in a folder whose name ends with "-" and the entry's id,
    // under its own file name.
    EXPECT_TRUE(outcome.kept[0].parent_path().filename().string().ends_with("-" + entry_.id));
    EXPECT_EQ(outcome.kept[0].parent_path().parent_path(), local_ / "kept");
    EXPECT_EQ(read_file(outcome.kept[0]), "edited after the folder moved");
    // Keeping preserves the modification time edit set.
    EXPECT_EQ(mtime_ticks(outcome.kept[0]), file_time_ticks({1'750'000'000, 0}));
    ASSERT_EQ(outcome.reasons.size(), 1U);
    EXPECT_EQ(outcome.reasons[0], "“a.txt”: " + std::string(kGoneReason));
    // The copy is moved out of the session, so its record leaves item_.files.
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(item_.files.empty());

    core::VaultState state;
    state.entries = {entry_};
    apply_seal_outcome(state, entry_.id, outcome);
    // apply_seal_outcome records the error under the entry's id, with the reasons appended after a
    // fixed lead-in.
    EXPECT_EQ(state.errors[entry_.id],
              "Edits could not be saved back, so they were kept unencrypted (see the notice at the top): "
              "“a.txt”: " +
                  std::string(kGoneReason));
}

// With the folder moved, the edited a.txt and the new new.txt are kept with reasons. The edited
// Thumbs.db gets neither a reason nor a kept copy, stays in the session and keeps its record.
TEST_F(SealTest, InAMovedFolderJunkIsLeftSilentlyAndTheRestKept) {
    open_folder_item({{"sub/a.txt", "a"}, {"sub/Thumbs.db", "thumbs"}});
    edit(item_.root / "sub" / "a.txt", "a edited");
    edit(item_.root / "sub" / "Thumbs.db", "thumbs again");
    write_file(item_.root / "sub" / "new.txt", "new");
    fs::rename(files_ / "docs", dir_ / "moved");

    const SealOutcome outcome = seal();
    EXPECT_EQ(outcome.saved, 0U);
    EXPECT_EQ(outcome.kept.size(), 2U);
    std::vector<std::string> reasons = outcome.reasons;
    // Sorted first, since the test does not fix the order in which reasons arrive.
    std::sort(reasons.begin(), reasons.end());
    EXPECT_EQ(reasons, (std::vector<std::string>{"“sub/a.txt”: " + std::string(kGoneReason),
                                                 "“sub/new.txt”: " + std::string(kGoneReason)}));
    EXPECT_EQ(read_file(item_.root / "sub" / "Thumbs.db"), "thumbs again");
    ASSERT_EQ(item_.files.size(), 1U);
    EXPECT_EQ(item_.files[0].name, "Thumbs.db");
    // No new file count is reported when nothing could be written.
    EXPECT_FALSE(outcome.new_file_count);
}

// A copy deleted from an opened folder removes its locked file, but only after one recorded pause
// of 1000 ms. The marker then drops from 3 to 2.
TEST_F(SealTest, DeletedCopyInAnOpenedFolderRemovesItsLockedFileAfterThePause) {
    open_folder_item({{"a.txt", "a"}, {"sub/b.txt", "b"}, {"c.txt", "c"}});
    fs::remove(item_.root / "sub" / "b.txt");

    const SealOutcome outcome = seal();
    EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
    EXPECT_EQ(outcome.removed, 1U);
    EXPECT_EQ(outcome.saved, 0U);
    EXPECT_FALSE(fs::exists(files_ / "docs" / "sub" / "b.txt.krv"));
    EXPECT_EQ(outcome.new_file_count, 2U);
    EXPECT_EQ(marker_count(), 2U);
    EXPECT_EQ(item_.files.size(), 2U);
}

TEST_F(SealTest, CopyBackDuringThePauseIsSealedNotRemoved) {
    open_folder_item({{"a.txt", "a"}, {"b.txt", "b"}});
    const fs::path b = item_.root / "b.txt";
    fs::remove(b);
    // An app that saves by deleting and writing again.
    clock_.on_sleep([&] { edit(b, "b saved again"); });

    const SealOutcome outcome = seal();
    EXPECT_EQ(outcome.removed, 0U);
    EXPECT_EQ(outcome.saved, 1U);
    EXPECT_EQ(plaintext(files_ / "docs" / "b.txt.krv"), "b saved again");
    EXPECT_EQ(marker_count(), 2U);
}

TEST_F(SealTest, CopyStillBeingWrittenIsKept) {
    open_file_item();
    const fs::path copy = item_.files[0].plain;
    edit(copy, "half");
    SealOutcome outcome;
    {
        // The app writes on while the snapshot is taken.
        const krvault::testing::ScopedDiskHook writer(
            krvault::testing::ScopedDiskHook::Fn([&](DiskStep step, std::string_view path) {
                // The create of a path containing ".kelvaris-save-" comes during sealing's own
                // write. Editing the copy there changes both its content and its time mid-seal.
                if (step == DiskStep::create && path.find(".kelvaris-save-") != std::string_view::npos)
                    edit(copy, "half and the rest", 1'760'000'000);
                return 0;
            }));
        // The hook lives only in this block, so the checks below read files without it.
        outcome = seal();
    }
    EXPECT_EQ(outcome.saved, 0U);
    // The locked file still holds the content from opening; the half-written state was never
    // sealed.
    EXPECT_EQ(plaintext(entry_.path), "first");
    ASSERT_EQ(outcome.kept.size(), 1U);
    EXPECT_EQ(read_file(outcome.kept[0]), "half and the rest");
    ASSERT_EQ(outcome.reasons.size(), 1U);
    EXPECT_EQ(outcome.reasons[0], "“a.txt”: it changed while Kelvaris was working on it. Try again");
}

// Every copy is gone and only desktop.ini remains. Nothing is removed, no pause happens, and the
// item's file list is emptied.
TEST_F(SealTest, EverythingDeletedRemovesNothing) {
    open_folder_item({{"a.txt", "a"}, {"b.txt", "b"}});
    fs::remove_all(item_.root);
    fs::create_directories(item_.root);
    write_file(item_.root / "desktop.ini", "the system's junk");

    const SealOutcome outcome = seal();
    EXPECT_EQ(outcome.removed, 0U);
    EXPECT_FALSE(outcome.new_file_count);
    EXPECT_TRUE(clock_.sleeps().empty());
    EXPECT_TRUE(fs::exists(files_ / "docs" / "a.txt.krv"));
    EXPECT_TRUE(fs::exists(files_ / "docs" / "b.txt.krv"));
    EXPECT_TRUE(item_.files.empty());
}

// With the whole session folder missing, seal removes nothing and leaves the record list as it
// was.
TEST_F(SealTest, MissingSessionFolderSealsNothing) {
    open_folder_item({{"a.txt", "a"}});
    fs::remove_all(item_.root);
    const SealOutcome outcome = seal();
    EXPECT_EQ(outcome.removed, 0U);
    EXPECT_EQ(item_.files.size(), 1U);
    EXPECT_TRUE(fs::exists(files_ / "docs" / "a.txt.krv"));
}

// Deleting the desktop.ini and "~$" copies does not delete their locked files. The count stays 4
// while the edited a.txt is still saved.
TEST_F(SealTest, DeletedLockAndJunkFilesKeepTheirLockedFiles) {
    open_folder_item(
        {{"a.txt", "a"}, {"sub/desktop.ini", "ini"}, {"sub/~$Report.docx", "owner"}, {"sub/c.txt", "c"}});
    fs::remove(item_.root / "sub" / "desktop.ini");
    fs::remove(item_.root / "sub" / "~$Report.docx");
    edit(item_.root / "a.txt", "a edited");

    const SealOutcome outcome = seal();
    EXPECT_EQ(outcome.saved, 1U);
    EXPECT_EQ(outcome.removed, 0U);
    EXPECT_TRUE(fs::exists(files_ / "docs" / "sub" / "desktop.ini.krv"));
    EXPECT_TRUE(fs::exists(files_ / "docs" / "sub" / "~$Report.docx.krv"));
    EXPECT_EQ(outcome.new_file_count, 4U);
}

// A recorded temporary name gone from one place and new in another is one file moved by an app.
TEST_F(SealTest, TemporaryNamesThatBalanceMoveTheLockedFile) {
    // The owner file disappears from one/ and a file with the same name appears in two/. This
    // balance moves the locked file rather than removing one and adding another.
    open_folder_item({{"a.txt", "a"}, {"one/~$Report.docx", "owner"}});
    fs::remove(item_.root / "one" / "~$Report.docx");
    fs::create_directories(item_.root / "two");
    write_file(item_.root / "two" / "~$Report.docx", "owner again");

    const SealOutcome outcome = seal();
    EXPECT_EQ(outcome.removed, 0U);
    EXPECT_EQ(outcome.saved, 1U);
    EXPECT_FALSE(fs::exists(files_ / "docs" / "one" / "~$Report.docx.krv"));
    EXPECT_EQ(plaintext(files_ / "docs" / "two" / "~$Report.docx.krv"), "owner again");
    EXPECT_EQ(outcome.new_file_count, 2U);
    EXPECT_TRUE(outcome.kept.empty());
}

// The removed report.txt~ and the new other.txt~ have different names, so they do not balance. The
// new one is kept with a reason and the old locked file stays.
TEST_F(SealTest, TemporaryNamesThatDoNotBalanceAreKeptAndNothingIsRemoved) {
    open_folder_item({{"a.txt", "a"}, {"one/report.txt~", "backup"}});
    fs::remove(item_.root / "one" / "report.txt~");
    fs::create_directories(item_.root / "two");
    write_file(item_.root / "two" / "other.txt~", "another backup");

    const SealOutcome outcome = seal();
    EXPECT_EQ(outcome.removed, 0U);
    EXPECT_TRUE(fs::exists(files_ / "docs" / "one" / "report.txt~.krv"));
    ASSERT_EQ(outcome.kept.size(), 1U);
    EXPECT_EQ(read_file(outcome.kept[0]), "another backup");
    // A kept file keeps its path relative to the session root, under a folder ending in the
    // entry's id.
    EXPECT_TRUE(outcome.kept[0].string().ends_with(entry_.id + "/two/other.txt~"));
    ASSERT_EQ(outcome.reasons.size(), 1U);
    EXPECT_TRUE(outcome.reasons[0].starts_with("“two/other.txt~”: a file with a name like this is missing"));
}

// The same temporary-style name gone with nothing new elsewhere is an ordinary deletion, so its
// locked file is removed.
TEST_F(SealTest, TemporaryNameGoneAloneIsRemoved) {
    open_folder_item({{"a.txt", "a"}, {"one/report.txt~", "backup"}});
    fs::remove(item_.root / "one" / "report.txt~");
    const SealOutcome outcome = seal();
    EXPECT_EQ(outcome.removed, 1U);
    EXPECT_FALSE(fs::exists(files_ / "docs" / "one" / "report.txt~.krv"));
}

TEST_F(SealTest, KeepCopyFallsBackToACopyAndNeverLosesTheFile) {
    open_file_item();
    const fs::path copy = item_.files[0].plain;
    edit(copy, "keep me");
    struct Case {
        const char* what;
        std::vector<Injection> failures;
        bool kept;
    };
    // EXDEV on the rename into kept forces the copy path. Adding ENOSPC on the create there as
    // well leaves keep_copy with nothing to return.
    const std::vector<Case> cases{
        {"the move fails", {{DiskStep::rename, "kept", EXDEV}}, true},
        {"the move and the copy fail",
         {{DiskStep::rename, "kept", EXDEV}, {DiskStep::create, "kept", ENOSPC}},
         false},
    };
    for (const Case& c : cases) {
        std::optional<fs::path> kept;
        {
            // Injections last only for this block, including the clock advance.
            const ScopedInjection failing(c.failures);
            kept = keep_copy(local_, entry_.id, item_.root, copy);
            clock_.advance(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(kept.has_value(), c.kept) << c.what;
        // In both cases the session copy still has its content: a copy leaves the source in place,
        // and a total failure loses nothing.
        EXPECT_EQ(read_file(copy), "keep me") << c.what;
        if (kept) {
            EXPECT_EQ(read_file(*kept), "keep me") << c.what;
            // A kept copy carries the source's modification time, like a moved one.
            EXPECT_EQ(mtime_ticks(*kept), mtime_ticks(copy)) << c.what;
            fs::remove(*kept);
        }
        // After each case kept must be empty: the success removed its file, and a failure must
        // leave no partial copy behind.
        for (const fs::path& file : files_below(local_ / "kept"))
            ADD_FAILURE() << c.what << ": left " << file;
    }
}

// local_/kept is a symlink to another folder. keep_copy refuses, and keep_unsaved_copies keeps
// nothing, so elsewhere stays empty and both session copies are untouched.
TEST_F(SealTest, KeptReplacedByALinkTakesNothing) {
    open_file_item();
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(local_);
    fs::create_directory_symlink(elsewhere, local_ / "kept");
    fs::create_directories(local_ / "session" / "v-00000000000000cc");
    write_file(local_ / "session" / "v-00000000000000cc" / "x.txt", "x");

    EXPECT_FALSE(keep_copy(local_, entry_.id, item_.root, item_.files[0].plain));
    EXPECT_EQ(keep_unsaved_copies(local_, {}), 0U);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(read_file(item_.files[0].plain), "first");
    EXPECT_EQ(read_file(local_ / "session" / "v-00000000000000cc" / "x.txt"), "x");
}

// Renames and creates into kept both fail for the whole seal. The copy stays in the session with
// its content, both records remain, and the reason is still reported.
TEST_F(SealTest, ACopyThatCanBeNeitherSealedNorKeptStaysWithItsRecord) {
    open_folder_item({{"a.txt", "a"}, {"b.txt", "b"}});
    const fs::path copy = item_.root / "b.txt";
    edit(copy, "b edited");
    fs::rename(files_ / "docs", dir_ / "moved");

    SealOutcome outcome;
    {
        const ScopedInjection failing(std::vector<Injection>{{DiskStep::rename, "kept", EXDEV, 0, 10},
                                                             {DiskStep::create, "kept", ENOSPC, 0, 10}});
        outcome = seal();
    }
    EXPECT_TRUE(outcome.kept.empty());
    ASSERT_EQ(outcome.reasons.size(), 1U);
    EXPECT_EQ(outcome.reasons[0], "“b.txt”: " + std::string(kGoneReason));
    EXPECT_EQ(read_file(copy), "b edited");
    EXPECT_EQ(item_.files.size(), 2U);
    EXPECT_EQ(outcome.removed, 0U);
}

// Every move into "kept" holds its lock, so a wipe (which takes it too) never splits one.
TEST_F(SealTest, MovesIntoKeptHoldTheKeptLock) {
    open_file_item();
    fs::create_directories(local_ / "session" / "v-00000000000000cc");
    write_file(local_ / "session" / "v-00000000000000cc" / "x.txt", "x");
    int checked = 0;
    const krvault::testing::ScopedDiskHook hook(
        krvault::testing::ScopedDiskHook::Fn([&](DiskStep step, std::string_view path) {
            // The hook fires on every rename or create whose path lies under a kept folder.
            if ((step == DiskStep::rename || step == DiskStep::create) &&
                path.find("/kept/") != std::string_view::npos) {
                // Another thread, as a wipe would be, cannot take it meanwhile.
                const bool free = std::async(std::launch::async, [] {
                                      std::unique_lock lock(kept_folder_mutex(), std::try_to_lock);
                                      return lock.owns_lock();
                                  }).get();
                EXPECT_FALSE(free) << path;
                ++checked;
            }
            return 0;
        }));
    EXPECT_TRUE(keep_copy(local_, entry_.id, item_.root, item_.files[0].plain));
    EXPECT_EQ(keep_unsaved_copies(local_, {}), 1U);
    // Two qualifying steps across both calls each found the lock held.
    EXPECT_EQ(checked, 2);
}

// The test holds the kept lock while keep_copy waits on another thread, then renames kept aside as
// a wipe does. Once unlocked, keep_copy must create a fresh kept and put its file there, not into
// the folder that was wiped.
TEST_F(SealTest, KeepDuringAWipeLandsInTheNewKeptFolder) {
    open_file_item();
    const fs::path copy = item_.files[0].plain;
    // kept is created first, so there is a folder to rename aside.
    ASSERT_TRUE(vault_folder(local_, kKeptFolder));
    std::optional<fs::path> kept;
    {
        std::unique_lock wipe(kept_folder_mutex());
        std::thread keeper([&] { kept = keep_copy(local_, entry_.id, item_.root, copy); });
        // The wipe: "kept" renamed aside under the lock and removed after it.
        fs::rename(local_ / "kept", local_ / "kept-wiped");
        wipe.unlock();
        keeper.join();
    }
    // The aside folder is removed only after the keeper has finished.
    fs::remove_all(local_ / "kept-wiped");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->string().starts_with((local_ / "kept").string() + "/"));
    EXPECT_EQ(read_file(*kept), "first");
}

// Session holds one item folder, an empty one, a thumbnail folder, a skipped folder and a loose
// file. The injection makes moving v-1 fail with EXDEV, so v-1 is copied instead.
TEST_F(SealTest, UnsavedCopiesMoveToKeptOrAreCopiedThere) {
    const fs::path session = local_ / "session";
    fs::create_directories(session / "v-1" / "sub");
    write_file(session / "v-1" / "a.txt", "a");
    write_file(session / "v-1" / "sub" / "b.txt", "b");
    fs::create_directories(session / "v-empty");
    fs::create_directories(session / ".thumb-v-1");
    write_file(session / ".thumb-v-1" / "t.png", "t");
    fs::create_directories(session / "v-skip");
    write_file(session / "v-skip" / "s.txt", "s");
    write_file(session / "loose.txt", "loose");
    const auto skip = [](std::string_view name) { return name == "v-skip"; };

    {
        const ScopedInjection failing(Injection{DiskStep::rename, "v-1", EXDEV});
        // 3 counts kept files: loose.txt, a.txt and b.txt. v-empty has none, and the .thumb-v-1
        // and v-skip folders are not taken.
        EXPECT_EQ(keep_unsaved_copies(local_, skip), 3U);
    }
    // The copied folder stays in place too; the moved file does not.
    EXPECT_TRUE(fs::exists(session / "v-1" / "sub" / "b.txt"));
    EXPECT_FALSE(fs::exists(session / "loose.txt"));
    EXPECT_TRUE(fs::exists(session / "v-skip" / "s.txt"));
    EXPECT_TRUE(fs::exists(session / ".thumb-v-1" / "t.png"));
    const std::vector<fs::path> kept = files_below(local_ / "kept");
    ASSERT_EQ(kept.size(), 3U);
    // All kept files share one target folder, the only entry in kept, whose name contains
    // "-unsaved-".
    const fs::path target = fs::directory_iterator(local_ / "kept")->path();
    EXPECT_TRUE(target.filename().string().find("-unsaved-") != std::string::npos) << target;
    EXPECT_EQ(read_file(target / "loose.txt"), "loose");
    EXPECT_EQ(read_file(target / "v-1" / "a.txt"), "a");
    EXPECT_EQ(read_file(target / "v-1" / "sub" / "b.txt"), "b");
}

TEST_F(SealTest, SealPlainCopyRefusals) {
    const fs::path plain = dir_ / "p" / "plain.txt";
    fs::create_directories(plain.parent_path());
    write_file(plain, "plain");
    const fs::path taken = lock(dir_ / "p" / "taken.txt", "taken");
    const fs::path already = lock(dir_ / "p" / "already.txt", "locked");

    // Refusals, in order: a target that already exists with the last flag false, and a target that
    // is a plain file with the flag true. Then a source that is already locked, a header name
    // containing a slash, and a source that does not exist, whose error text is not empty.
    const auto exists = seal_plain_copy(key_, plain, "plain.txt", taken, false);
    ASSERT_FALSE(exists);
    const auto not_locked = seal_plain_copy(key_, plain, "plain.txt", plain, true);
    ASSERT_FALSE(not_locked);
    const auto locked_copy = seal_plain_copy(key_, already, "already.txt", dir_ / "p" / "x.krv", false);
    ASSERT_FALSE(locked_copy);
    const auto bad_name = seal_plain_copy(key_, plain, "a/b", dir_ / "p" / "y.krv", false);
    ASSERT_FALSE(bad_name);
    const auto gone = seal_plain_copy(key_, dir_ / "p" / "none.txt", "none.txt", dir_ / "p" / "z.krv", false);
    ASSERT_FALSE(gone);
    EXPECT_FALSE(gone.error().empty());
    // The refused overwrite left taken decryptable to its old content. The listing below shows no
    // refusal created any file.
    EXPECT_EQ(plaintext(taken), "taken");
    // Only the files made above: no work folder, no temporary file, no half-made target.
    EXPECT_EQ(files_below(dir_ / "p"), (std::vector<fs::path>{already, dir_ / "p" / "plain.txt", taken}));

    // On success the header stores the name passed in, not the source's or the target's file name,
    // and the plain source is unchanged.
    const auto sealed = seal_plain_copy(key_, plain, "header name.txt", dir_ / "p" / "new.krv", false);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(stored_name(*sealed), "header name.txt");
    EXPECT_EQ(read_file(plain), "plain");
}

}  // namespace
}  // namespace kelvaris::vault
