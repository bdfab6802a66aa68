// Finding locked files again, as the page asks for it: real folders with real locked files,
// walked without following links, merged into the list (moved items keep their id), previous
// versions put back, and an unreadable list set aside and rebuilt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/access.hpp"
#include "core/jobs.hpp"
#include "core/meta.hpp"
#include "crypto/random.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/names.hpp"
#include "locked_files.hpp"
#include "support/app_fixtures.hpp"
#include "vault/scan.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using core::Entry;
using core::EntryKind;

void touch_at(const fs::path& path, std::time_t seconds) {
    // The access and modification times are both set to the given whole second, and
    // AT_SYMLINK_NOFOLLOW sets a link's own times rather than its target's.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Expected answer of a scan: "added" counts items put into the list, and "otherVault" counts
// locked items found that are sealed under another key, as the other_key_ files show.
Json counts(std::uint64_t added, std::uint64_t other_vault) {
    return Json{{"added", added}, {"otherVault", other_vault}};
}

// Fixture holding the two keys, the folder the scans walk, and a counter that keeps every scratch
// and output path distinct.
class FindTest : public testing::CommandsOnFakeCoreTest {
  protected:
    void SetUp() override {
        // A stored Meta marks the vault as set up and the unlock state holds key_, so every test
        // begins where a scan is allowed; RefusalsChangeNothing takes these away case by case.
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.unlocked = true;
        core_->unlock.vault_key.set(key_);
        // files_ exists from the start, so a scan of it always meets a real folder, even when it
        // is empty.
        fs::create_directories(files_);
    }

    shell::Resolver::Answer scan(const fs::path& dir) {
        return testing::invoke(handler_, "vault_scan", Json{{"dir", dir.string()}});
    }

    // A locked file at `at` holding `name` and `content`, under this vault's key or another.
    fs::path locked(const fs::path& at, const std::string& name, std::string_view content = "words",
                    const crypto::Key32* key = nullptr) {
        // The stored name need not match the file's own name, as renamed.bin holding photo.jpg
        // shows; made_ gives each call its own scratch path.
        return testing::lock_named_file(key ? *key : key_, dir_ / ("scratch-" + std::to_string(made_++)), at,
                                        name, content);
    }
    fs::path locked_beside(const fs::path& folder, const std::string& name,
                           std::string_view content = "words", const crypto::Key32* key = nullptr) {
        // Uses the name locked_file_name gives, which for "vu.txt" is "vu.txt.krv", as the check
        // on the non-UTF-8 folder relies on.
        return locked(folder / krvault::locked_file_name(name), name, content, key);
    }
    // A locked folder: its files locked in place and its marker written.
    fs::path locked_folder(const fs::path& folder, const std::vector<std::string>& files,
                           const crypto::Key32* key = nullptr) {
        // An entry such as "sub/b.txt" is split so its locked file lands in that subfolder under
        // its own name; every such file holds "inside".
        for (const auto& file : files) {
            const fs::path at = folder / file;
            locked_beside(at.parent_path(), at.filename().string(), "inside", key);
        }
        // The marker records how many files the folder holds, and a scan reports that number as
        // the folder's file_count: 2 for {"a.txt", "sub/b.txt"}.
        EXPECT_TRUE(krvault::write_folder_marker(folder, files.size()));
        return folder;
    }
    std::string decrypted(const fs::path& path) {
        // On failure the error message comes back in parentheses, so a comparison with the
        // expected text fails and shows why instead of stopping the test.
        const auto copy = krvault::decrypt_to(key_, path, dir_ / ("out-" + std::to_string(made_++)));
        return copy ? testing::read_file(*copy) : "(" + copy.error().message() + ")";
    }

    std::vector<Entry> entries() const {
        // Returns a copy taken inside state.with, so a caller may compare it after later scans
        // change the state.
        return core_->vault.state.with([](const core::VaultState& state) { return state.entries; });
    }
    std::optional<Entry> at_path(const fs::path& path) const {
        // Compares the exact path string, and the first match wins.
        for (const Entry& entry : entries())
            if (entry.path == path.string()) return entry;
        return std::nullopt;
    }
    std::vector<Entry> saved_list() {
        // Only when both the outer result and the inner value hold is there a list; otherwise the
        // test is marked failed and an empty list comes back.
        auto loaded = load_vault_list(core_->data_dir / kListFileName, key_);
        EXPECT_TRUE(loaded && *loaded);
        return loaded && *loaded ? **loaded : std::vector<Entry>{};
    }
    std::size_t changed_events() const {
        const auto events = fakes_.shell->events();
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const auto& emitted) {
            return emitted.event == "vault://changed";
        }));
    }

    // Two independent random keys: files sealed with other_key_ are the ones a scan counts as
    // otherVault.
    crypto::Key32 key_{crypto::random_array<32>()};
    crypto::Key32 other_key_{crypto::random_array<32>()};
    fs::path files_ = dir_ / "files";
    int made_ = 0;
};

TEST_F(FindTest, RefusalsChangeNothing) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a bad argument", [] {}, Json{{"dir", 5}},
         commands::invalid_args_text("dir", "vault_scan", "expected text")},
        {"no argument", [] {}, Json::object(), commands::missing_key_text("vault_scan", "dir")},
        {"locked", [&] { core_->unlock.unlocked = false; }, Json{{"dir", files_.string()}}, "locked"},
        {"no key", [&] { core_->unlock.vault_key.set(std::nullopt); }, Json{{"dir", files_.string()}},
         std::string(core::kNoVaultKey)},
        {"quitting", [&] { core_->jobs.registry->set_quitting(); }, Json{{"dir", files_.string()}},
         std::string(core::kRefusedWhileQuitting)},
    };
    // A locked file that a scan would add is present, so the checks after the loop show that no
    // refusal added anything.
    locked_beside(files_, "a.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the unlock state and the key are restored before each case, so set_quitting stays
        // in effect once its case has run, and that case is last.
        core_->unlock.unlocked = true;
        core_->unlock.vault_key.set(key_);
        c.arrange();
        const auto answer = testing::invoke(handler_, "vault_scan", c.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
    // After all five refusals there are no entries, no list file and no change event.
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(fs::exists(core_->data_dir / kListFileName));
    EXPECT_EQ(changed_events(), 0u);
}

TEST_F(FindTest, FindsWhatTheListLacksWithoutFollowingLinksAndASecondRunAddsNothing) {
    const fs::path top = locked_beside(files_, "top.txt", "top words");
    const fs::path renamed = locked(files_ / "renamed.bin", "photo.jpg", "not really a picture");
    locked_beside(files_, "other.txt", "another vault's", &other_key_);
    const fs::path box = locked_folder(files_ / "box", {"a.txt", "sub/b.txt"});
    locked_folder(files_ / "their-box", {"c.txt"}, &other_key_);
    const fs::path deep = locked_beside(files_ / "plain" / "deeper", "inner.txt");
    const fs::path hidden = locked_beside(files_ / ".hidden", "h.txt");
    // A plain file is neither counted nor listed.
    testing::write_file(files_ / "plain.txt", "plain words");
    // Cut short: not a locked file any more, neither listed nor counted.
    const fs::path cut = files_ / "cut.krv";
    // The cut file is copied from a whole locked file elsewhere, so only its length differs.
    fs::copy_file(locked_beside(dir_ / "whole", "cut.txt"), cut);
    fs::resize_file(cut, 80);
    // Never opened: a FIFO would block a reader.
    ASSERT_EQ(::mkfifo((files_ / "x.krv").c_str(), 0600), 0);
    // Links are never followed, to folders or to files, inside or outside the folder.
    const fs::path outside = locked_folder(dir_ / "outside", {"o.txt"});
    // None of these three links adds an entry, whether it points to a locked folder outside
    // files_, to box or to a locked file.
    fs::create_directory_symlink(outside, files_ / "to-outside");
    fs::create_directory_symlink(box, files_ / "to-box");
    fs::create_symlink(top, files_ / "to-top.krv");
    // A name that is not UTF-8 could be listed only as another name.
    const fs::path not_utf8 = files_ / "caf\xe9.krv";
    // The renames happen after locking, so the contents stay valid locked data; the decrypt checks
    // below show the scan leaves them untouched.
    fs::rename(locked_beside(files_, "cafe.txt"), not_utf8);
    const fs::path not_utf8_folder = files_ / "d\xe9j\xe0";
    fs::rename(locked_beside(files_ / "deja", "vu.txt").parent_path(), not_utf8_folder);

    const auto answer = scan(files_);
    ASSERT_TRUE(answer) << answer.error();
    // Added are top, renamed, box, deep and hidden (5), and otherVault counts other.txt and
    // their-box (2); box's inner files, cut.krv, the FIFO, the links, the non-UTF-8 names and
    // plain.txt add nothing.
    EXPECT_EQ(*answer, counts(5, 2));

    const auto list = entries();
    ASSERT_EQ(list.size(), 5u);
    std::map<std::string, Entry> by_path;
    for (const Entry& entry : list) by_path[entry.path] = entry;
    for (const fs::path& path : {top, renamed, box, deep, hidden})
        EXPECT_TRUE(by_path.count(path.string())) << path;
    // The name comes from inside the locked file, not from renamed.bin, and is_image is set though
    // the content is no picture; size is the plaintext length, 20 bytes here.
    const Entry& picture = by_path[renamed.string()];
    EXPECT_EQ(picture.name, "photo.jpg");
    EXPECT_EQ(picture.kind, EntryKind::file);
    EXPECT_TRUE(picture.is_image);
    EXPECT_EQ(picture.size, std::string("not really a picture").size());
    EXPECT_EQ(picture.file_count, 1u);
    EXPECT_EQ(picture.added_at, fakes_.clock->now_ms());
    // An id is "v-" followed by 16 characters, 18 in all.
    EXPECT_TRUE(picture.id.starts_with("v-"));
    EXPECT_EQ(picture.id.size(), 18u);
    const Entry& folder = by_path[box.string()];
    EXPECT_EQ(folder.name, "box");
    EXPECT_EQ(folder.kind, EntryKind::folder);
    // A folder item takes its count of files from the folder and has size 0.
    EXPECT_EQ(folder.file_count, 2u);
    EXPECT_EQ(folder.size, 0u);
    // The scan saves the list and sends one change event for everything it added.
    EXPECT_EQ(saved_list(), list);
    EXPECT_EQ(changed_events(), 1u);
    EXPECT_EQ(decrypted(not_utf8), "words");
    EXPECT_EQ(decrypted(not_utf8_folder / "vu.txt.krv"), "words");

    // A second scan adds nothing and leaves the list as it was, yet it counts the two other-vault
    // items again.
    const auto again = scan(files_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, counts(0, 2));
    EXPECT_EQ(entries(), list);
}

TEST_F(FindTest, AFolderThatIsItselfLockedIsOneItemAndNotEntered) {
    const fs::path box = locked_folder(files_ / "box", {"a.txt", "inner/b.txt"});
    // Given with a trailing separator, it keeps its own name.
    const auto answer = scan(box.string() + "/");
    ASSERT_TRUE(answer) << answer.error();
    // A folder with a marker is a single item, so its two files, one of them in a subfolder, are
    // not added on their own.
    EXPECT_EQ(*answer, counts(1, 0));
    const auto list = entries();
    ASSERT_EQ(list.size(), 1u);
    // The stored path has no trailing separator.
    EXPECT_EQ(list[0].path, box.string());
    EXPECT_EQ(list[0].name, "box");
    EXPECT_EQ(list[0].kind, EntryKind::folder);
}

TEST_F(FindTest, FoldersThatGiveNothingAnswerNothingAndTouchNothing) {
    const fs::path holder = locked_folder(files_ / "holder", {"a.txt"});
    const fs::path file = locked_beside(files_, "f.txt");
    fs::create_directory_symlink(files_, dir_ / "link-to-files");
    // Each target answers with zero counts and no error: a locked file is not a folder, a link is
    // not followed even as the starting point, a missing path gives nothing, and /proc and /sys
    // yield nothing.
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"a locked file", file},
        {"a link to a folder of locked items", dir_ / "link-to-files"},
        {"missing", dir_ / "nowhere"},
        {"the kernel's process folder", "/proc"},
        {"the kernel's system folder", "/sys"},
    };
    for (const auto& [what, dir] : cases) {
        SCOPED_TRACE(what);
        const auto answer = scan(dir);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, counts(0, 0));
    }
    // Nothing was listed, the locked file still decrypts and the marker still reads, so no scan
    // changed them.
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(decrypted(file), "words");
    EXPECT_TRUE(krvault::read_folder_marker(holder));
}

TEST_F(FindTest, AnUnreadableFolderIsSkippedAndTheRestIsFound) {
    // Root is not bound by mode bits, so the shut folder would still be read.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
    const fs::path shut = files_ / "shut";
    locked_beside(shut, "s.txt");
    const fs::path open = locked_beside(files_ / "open", "o.txt");
    fs::permissions(shut, fs::perms::none);
    const auto answer = scan(files_);
    // Permissions are restored before any assertion, because a failing ASSERT returns at once and
    // the folder would otherwise stay shut.
    fs::permissions(shut, fs::perms::owner_all);
    ASSERT_TRUE(answer) << answer.error();
    // Only open's file is added; the unreadable folder does not make the scan fail.
    EXPECT_EQ(*answer, counts(1, 0));
    EXPECT_TRUE(at_path(open));
}

TEST_F(FindTest, AMovedItemKeepsItsIdAndTimeAndLosesItsError) {
    // Builds a list entry with a random id, added_at 42 and a pending lock, so the checks can tell
    // which fields a match keeps and which it replaces.
    auto listed = [&](EntryKind kind, const fs::path& path, const std::string& name, std::uint64_t size) {
        Entry entry;
        entry.id = "v-" + crypto::random_hex(8);
        entry.path = path.string();
        entry.name = name;
        entry.kind = kind;
        entry.size = size;
        entry.file_count = kind == EntryKind::file ? 1 : 0;
        entry.added_at = 42;
        entry.pending = core::PendingOp::lock;
        return entry;
    };
    const Entry file = listed(EntryKind::file, dir_ / "old" / "report.pdf.krv", "report.pdf", 7);
    const Entry folder = listed(EntryKind::folder, dir_ / "old" / "album", "album", 0);
    // Same name, other size: another file, not this one moved.
    const Entry sized = listed(EntryKind::file, dir_ / "old" / "notes.txt.krv", "notes.txt", 1);
    // Still where the list says: never taken over by a found copy.
    const Entry present =
        listed(EntryKind::file, locked_beside(dir_ / "here", "kept.txt", "same"), "kept.txt", 4);
    // Only the two items that are gone carry errors, and the scan clears both.
    core_->vault.state.with([&](core::VaultState& state) {
        state.entries = {file, folder, sized, present};
        state.errors[file.id] = "There is no file or folder there";
        state.errors[folder.id] = "There is no file or folder there";
    });
    // "7 bytes" is 7 bytes long, matching report.pdf's listed size, so this file is taken as that
    // item moved.
    const fs::path moved_file = locked_beside(files_, "report.pdf", "7 bytes");
    // Same name and kind as album; the marker's count of 2 replaces the listed 0.
    const fs::path moved_folder = locked_folder(files_ / "album", {"one.jpg", "two.jpg"});
    // Same name as notes.txt but a different plaintext size, so it becomes a new entry.
    const fs::path other_notes = locked_beside(files_, "notes.txt", "more than one byte");
    // A copy of kept.txt whose listed file is still in place, so it is added as an item of its
    // own.
    const fs::path copy = locked_beside(files_ / "copy", "kept.txt", "same");

    const auto answer = scan(files_);
    ASSERT_TRUE(answer) << answer.error();
    // All four found items count as added, the two moves included.
    EXPECT_EQ(*answer, counts(4, 0));

    const auto list = entries();
    ASSERT_EQ(list.size(), 6u);
    // A moved item keeps its id, name, size and added_at; only its path, a folder's file count and
    // the pending operation change.
    Entry expected_file = file;
    expected_file.path = moved_file.string();
    expected_file.pending.reset();
    Entry expected_folder = folder;
    expected_folder.path = moved_folder.string();
    expected_folder.file_count = 2;
    expected_folder.pending.reset();
    EXPECT_EQ(list[0], expected_file);
    EXPECT_EQ(list[1], expected_folder);
    // Existing entries keep their order, and the new ones are appended after them.
    EXPECT_EQ(list[2], sized);
    EXPECT_EQ(list[3], present);
    EXPECT_EQ(list[4].path, other_notes.string());
    EXPECT_EQ(list[5].path, copy.string());
    EXPECT_TRUE(core_->vault.state.with([](const core::VaultState& state) { return state.errors.empty(); }));
}

TEST_F(FindTest, TheNewestPreviousVersionOfAMissingLockedFileIsFoundAndPutInPlace) {
    const fs::path lost = files_ / "lost";
    // Two previous versions of n.txt with no locked file beside them, named ".<locked
    // name>.prev-<n>".
    const fs::path older = locked(lost / ".n.txt.krv.prev-1", "n.txt", "older");
    const fs::path newer = locked(lost / ".n.txt.krv.prev-2", "n.txt", "newer");
    // The newer version has both the later modification time and the higher suffix.
    touch_at(older, 1000);
    touch_at(newer, 2000);
    // Beside its locked file a previous version is left alone, and not listed.
    const fs::path whole = files_ / "whole";
    const fs::path proper = locked_beside(whole, "w.txt", "current");
    const fs::path stale = locked(whole / ".w.txt.krv.prev-1", "w.txt", "stale");

    const auto answer = scan(files_);
    ASSERT_TRUE(answer) << answer.error();
    // Counted are the put-back n.txt and w.txt (2); the stale version beside w.txt.krv is no item.
    EXPECT_EQ(*answer, counts(2, 0));
    // The newest version is moved to the locked file's own name: it decrypts to "newer" and its
    // previous-version name is gone, while the older version stays.
    const fs::path put_back = lost / "n.txt.krv";
    ASSERT_TRUE(at_path(put_back));
    EXPECT_EQ(at_path(put_back)->name, "n.txt");
    EXPECT_EQ(decrypted(put_back), "newer");
    EXPECT_FALSE(fs::exists(newer));
    EXPECT_TRUE(fs::exists(older));
    EXPECT_TRUE(at_path(proper));
    EXPECT_TRUE(fs::exists(stale));
    EXPECT_EQ(entries().size(), 2u);
    EXPECT_EQ(saved_list(), entries());
}

TEST_F(FindTest, AnUnreadableListIsSetAsideAndRebuilt) {
    // The list file holds bytes that are not a sealed list, and the state records it as
    // unreadable.
    testing::write_file(core_->data_dir / kListFileName, "not a sealed list");
    core_->vault.state.with([](core::VaultState& state) { state.unreadable = "the seal does not open"; });
    const fs::path found = locked_beside(files_, "back.txt");

    const auto answer = scan(files_);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, counts(1, 0));
    // The old list is moved aside, bytes intact, under a name ending in the fake clock's reading;
    // the scan then clears the unreadable mark and saves a list holding only the found item.
    const fs::path aside =
        core_->data_dir / ("vault.sealed.unreadable-" + std::to_string(fakes_.clock->now_ms()));
    EXPECT_EQ(testing::read_file(aside), "not a sealed list");
    EXPECT_FALSE(core_->vault.state.with([](const core::VaultState& state) { return state.unreadable; }));
    const auto list = saved_list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, found.string());

    // Saving works again: forgetting the item writes the list.
    const auto forgot = testing::invoke(handler_, "vault_forget", Json{{"id", list[0].id}});
    ASSERT_TRUE(forgot) << forgot.error();
    // An empty reloaded list can only come from a save made after the forget.
    EXPECT_TRUE(saved_list().empty());
}

// A folder mounted inside itself: each folder is entered once, so the walk ends and finds the
// file once. Runs in a child with a mount namespace of its own, so the loop dies with it.
TEST_F(FindTest, ABindMountLoopIsWalkedOnce) {
    const fs::path looped = files_ / "looped";
    locked_beside(looped, "l.txt");
    fs::create_directories(looped / "inner" / "loop");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        // The namespace's mounts are made recursively private before the bind mount, so the loop
        // stays out of the parent's namespace; any failure exits with 77, which the parent turns
        // into a skip.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(looped.c_str(), (looped / "inner" / "loop").c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        // find_locked_files needs a job from the registry; failing to get one exits with 3, which
        // fails the test.
        auto job = core::begin_job(core_->jobs.registry, "test");
        if (!job) ::_exit(3);
        // Success is exactly one item added and none from another vault; _exit ends the child
        // without running the test framework's cleanup.
        const auto result = find_locked_files(looped, key_, *core_, std::move(*job));
        ::_exit(result && *result == ScanResult{1, 0} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by the alarm has not exited normally, so this reports the signal.
    ASSERT_TRUE(WIFEXITED(status)) << "the walk did not end (signal " << WTERMSIG(status) << ")";
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission to make a mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kelvaris::vault
