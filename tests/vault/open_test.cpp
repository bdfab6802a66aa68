// Opening a locked item for use through the page's command: the copies in "session", the record
// of them, the default app, and what a failed or overtaken opening leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/access.hpp"
#include "krvault/tests/test_util.hpp"
#include "open_fixture.hpp"
#include "stream.hpp"
#include "support/bytes.hpp"
#include "support/disk_hook.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;

// A locked file whose header holds any JSON, as no correct writer makes it.
void write_crafted(const fs::path& path, const crypto::Key32& key, std::string_view json,
                   std::string_view body) {
    const krvault::testing::CraftedHeader header = krvault::testing::craft_header(key, json);
    std::string out = header.bytes;
    krvault::ChunkCipher chunks(header.keys.body_key, header.nonce, header.fixed);
    // Seals the body in chunks of at most kChunkSize bytes with rising indexes, marking as last
    // the first slice shorter than kChunkSize. For the body "abc", one 3-byte slice is last and
    // becomes one chunk of 3 + kTagSize bytes. An empty body still yields one empty last chunk of
    // kTagSize bytes, and a body that is an exact multiple of kChunkSize ends with such an empty
    // chunk.
    for (std::uint32_t index = 0;; ++index) {
        const std::string_view slice = body.substr(0, krvault::kChunkSize);
        const bool last = slice.size() < krvault::kChunkSize;
        // The sealed chunk is written straight into this buffer, so it must hold the slice plus
        // its tag.
        std::string chunk(slice.size() + krvault::kTagSize, '\0');
        EXPECT_TRUE(chunks.seal(index, last, testing::bytes_of(slice),
                                {reinterpret_cast<std::uint8_t*>(chunk.data()), chunk.size()}));
        out += chunk;
        body.remove_prefix(slice.size());
        if (last) break;
    }
    // The header and all chunks go out in one write, so the file only appears once it is complete.
    testing::write_file(path, out);
}

// Every path below the test's folder, except the program's own local data folder.
std::vector<std::string> paths_outside(const fs::path& root, const fs::path& local) {
    std::vector<std::string> paths;
    // Lists paths in iteration order, which the library leaves unspecified; the sort below makes
    // two snapshots comparable.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // The local data folder holds "session" and "kept", which an opening may legitimately
        // change, so it is listed by neither snapshot.
        if (it->path() == local) {
            // Skips the local data folder's contents as well as the folder itself; without this
            // its files would be listed.
            it.disable_recursion_pending();
            continue;
        }
        paths.push_back(it->path().string());
    }
    // Sorted so that a snapshot taken before an opening can be compared for equality with one
    // taken after.
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST_F(VaultOpenTest, AFileOpensAsItsCopyAndAFolderAsItsSessionFolder) {
    const core::Entry file = locked_file_item("notes.txt", "my notes");
    const core::Entry folder = locked_folder_item("photos", {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
    // Each opening waits for its worker before the next, so the default app sees the file's copy
    // before the folder.
    open_and_wait(file.id);
    open_and_wait(folder.id);

    const fs::path copy = session(file.id) / "notes.txt";
    EXPECT_EQ(files_below(session(file.id)), (std::map<std::string, std::string>{{"notes.txt", "my notes"}}));
    EXPECT_EQ(files_below(session(folder.id)),
              (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"sub/b.txt", "beta"}}));
    // A file is handed to the app as its copy inside its session folder, while a folder is handed
    // over as the session folder itself.
    EXPECT_EQ(opened_by_app(), (std::vector<std::string>{copy.string(), session(folder.id).string()}));

    const core::VaultState now = state();
    EXPECT_TRUE(now.busy.empty());
    EXPECT_TRUE(now.errors.empty());
    // Checked with ASSERT first because at() below would throw on a missing id.
    ASSERT_TRUE(now.opened.contains(file.id));
    const core::OpenedItem& opened = now.opened.at(file.id);
    EXPECT_EQ(opened.root, session(file.id));
    EXPECT_EQ(opened.opened, copy);
    ASSERT_EQ(opened.files.size(), 1u);
    EXPECT_EQ(opened.files[0].plain, copy);
    EXPECT_EQ(opened.files[0].name, "notes.txt");
    EXPECT_EQ(opened.files[0].locked, fs::path(file.path));
    // 8 is the length of "my notes", the plain content rather than the locked file's size.
    EXPECT_EQ(opened.files[0].size, 8u);
    EXPECT_TRUE(opened.files[0].modified.has_value());
    EXPECT_FALSE(opened.files[0].wiped);
    ASSERT_TRUE(now.opened.contains(folder.id));
    EXPECT_EQ(now.opened.at(folder.id).opened, session(folder.id));
    EXPECT_EQ(now.opened.at(folder.id).files.size(), 2u);

    // Progress only for the folder: the last one forced, counting both files.
    const auto progress = payloads("vault://progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["id"], folder.id);
    EXPECT_EQ(progress.back()["done"], 2);
    EXPECT_EQ(progress.back()["total"], 2);
    for (const auto& event : progress) EXPECT_EQ(event["id"], folder.id);
    // Marked at the start, settled at the end, for each.
    EXPECT_EQ(payloads("vault://changed").size(), 4u);
    // Nothing was left in either session folder beforehand, so nothing is synced or kept.
    EXPECT_TRUE(payloads("vault://synced").empty());
    // The locked files stay as they were.
    EXPECT_TRUE(krvault::is_locked_file(file.path));
}

// A folder with no files still gets its session folder created and handed to the app.
TEST_F(VaultOpenTest, AnEmptyLockedFolderStillOpens) {
    const core::Entry folder = locked_folder_item("empty", {});
    open_and_wait(folder.id);
    EXPECT_TRUE(fs::is_directory(session(folder.id)));
    EXPECT_EQ(opened_by_app(), std::vector<std::string>{session(folder.id).string()});
}

TEST_F(VaultOpenTest, TheCommandRefusesWhatItCannotOpen) {
    const core::Entry file = locked_file_item("a.txt", "words");
    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::string id;
        std::string error;
    };
    const Case cases[] = {
        {"unknown id", [] {}, "v-0000000000000000", std::string(kNoSuchItem)},
        {"no key", [&] { core_->unlock.vault_key.set(std::nullopt); }, file.id,
         std::string(core::kNoVaultKey)},
        {"session locked", [&] { core_->unlock.unlocked = false; }, file.id, "locked"},
        {"update installing", [&] { ASSERT_TRUE(core_->jobs.registry->begin_install()); }, file.id,
         std::string(core::kRefusedWhileInstalling)},
    };
    // The cases share one core and each arrange step changes it, so the key, the unlock flag and
    // the install flag are restored at the end of each case before the next one runs.
    for (const Case& c : cases) {
        c.arrange();
        const auto answer = call_id("vault_open", c.id);
        // The refusal is the command's own answer, not an error recorded on the item.
        ASSERT_FALSE(answer) << c.what;
        EXPECT_EQ(answer.error(), c.error) << c.what;
        // Back as it was: nothing marked, nothing opened, nothing decrypted.
        const core::VaultState now = state();
        EXPECT_TRUE(now.busy.empty()) << c.what;
        EXPECT_TRUE(now.opened.empty()) << c.what;
        EXPECT_FALSE(fs::exists(session(file.id))) << c.what;
        // Restored even for cases that did not change it, since setting it again is harmless.
        core_->unlock.vault_key.set(key_);
        core_->unlock.unlocked = true;
        core_->jobs.registry->clear_install_flag();
    }
    // Checked once after all cases: no refused call reached the app.
    EXPECT_TRUE(opened_by_app().empty());
}

TEST_F(VaultOpenTest, ALockedFileThatDoesNotOpenBecomesTheItemsErrorAndNothingIsWrittenOutside) {
    const crypto::Key32 other_key{crypto::random_array<32>()};
    struct Case {
        std::string what;
        std::function<core::Entry()> make;
        std::string error_part;
    };
    const Case cases[] = {
        {"another key", [&] { return locked_file_item("other.txt", "theirs", &other_key); },
         "“other.txt” could not be opened: it was locked by another Kelvaris (a different vault key)"},
        {"truncated",
         [&] {
             // 100000 bytes span enough of the body that halving the file cuts it inside the
             // sealed chunks.
             core::Entry entry = locked_file_item("short.txt", std::string(100000, 's'));
             fs::resize_file(entry.path, fs::file_size(entry.path) / 2);
             return entry;
         },
         "“short.txt” could not be opened: "},
        {"a spoiled body",
         [&] {
             core::Entry entry = locked_file_item("spoiled.txt", "spoiled");
             spoil_body(entry.path);
             return entry;
         },
         "“spoiled.txt” could not be opened: "},
        {"gone",
         [&] {
             core::Entry entry = locked_file_item("gone.txt", "gone");
             fs::remove(entry.path);
             return entry;
         },
         "“gone.txt” could not be opened: "},
        {"a header name going up",
         [&] {
             core::Entry entry = locked_file_item("up.txt", "x");
             // The body "abc" matches size 3, so only the name ".." is at fault.
             write_crafted(entry.path, key_, R"({"name":"..","size":3,"mtime":5})", "abc");
             return entry;
         },
         "“up.txt” could not be opened: "},
        {"a header name with a slash",
         [&] {
             core::Entry entry = locked_file_item("slash.txt", "x");
             // A name with separators would place the copy outside the session folder if used as
             // given.
             write_crafted(entry.path, key_, R"({"name":"../../escaped.txt","size":3,"mtime":5})", "abc");
             return entry;
         },
         "“slash.txt” could not be opened: "},
    };
    for (const Case& c : cases) {
        const core::Entry entry = c.make();
        // Taken after the item is made, so only what the opening itself writes outside the local
        // data folder can differ.
        const auto before = paths_outside(dir_.path(), core_->local_data_dir);
        open_and_wait(entry.id);
        const core::VaultState now = state();
        // ASSERT first, because at() below would throw on a missing id.
        ASSERT_TRUE(now.errors.contains(entry.id)) << c.what;
        EXPECT_TRUE(now.errors.at(entry.id).starts_with(c.error_part))
            << c.what << ": " << now.errors.at(entry.id);
        EXPECT_FALSE(now.opened.contains(entry.id)) << c.what;
        EXPECT_FALSE(now.busy.contains(entry.id)) << c.what;
        EXPECT_TRUE(files_below(session(entry.id)).empty()) << c.what;
        // A failed opening removes its session folder rather than leaving an empty one.
        EXPECT_FALSE(fs::exists(session(entry.id))) << c.what;
        EXPECT_EQ(paths_outside(dir_.path(), core_->local_data_dir), before) << c.what;
    }
    // None of the failed openings reached the default app.
    EXPECT_TRUE(opened_by_app().empty());
}

TEST_F(VaultOpenTest, AnItemUnderWorkIsNotOpenedAgain) {
    const core::Entry file = locked_file_item("a.txt", "words");
    // Marks the item busy directly, as if another worker held it.
    core_->vault.state.with([&](core::VaultState& s) { s.busy.insert(file.id); });
    const auto answer = call_id("vault_open", file.id);
    ASSERT_TRUE(answer) << answer.error();
    // The command still answers null, so the page sees no error for a busy item.
    EXPECT_EQ(*answer, Json(nullptr));
    // No worker was started and no event was sent for the busy item.
    EXPECT_TRUE(core_->jobs.registry->empty());
    EXPECT_TRUE(fakes_.shell->events().empty());
    EXPECT_FALSE(fs::exists(session(file.id)));
    // The busy mark set by the test is left in place, since no worker of this command owns it.
    EXPECT_TRUE(state().busy.contains(file.id));
}

TEST_F(VaultOpenTest, AnOpenItemIsShownAgainWithoutANewCopy) {
    const core::Entry file = locked_file_item("a.txt", "words");
    open_and_wait(file.id);
    const auto events = fakes_.shell->events().size();
    // Stands for an edit made in the app, which showing the item again must keep.
    testing::write_file(session(file.id) / "a.txt", "edited");

    const auto again = call_id("vault_open", file.id);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(core_->jobs.registry->empty());
    // Showing an open item again starts no worker and sends no events, so the event count is
    // unchanged.
    EXPECT_EQ(fakes_.shell->events().size(), events);
    const std::string copy = (session(file.id) / "a.txt").string();
    // The same copy path reaches the app twice, and the edit survives.
    EXPECT_EQ(opened_by_app(), (std::vector<std::string>{copy, copy}));
    EXPECT_EQ(files_below(session(file.id)), (std::map<std::string, std::string>{{"a.txt", "edited"}}));

    // The app that cannot start is the command's failure; the item stays open.
    fakes_.opener->fail("no app for this");
    // The failure of the app to start becomes the command's error text exactly.
    const auto failed = call_id("vault_open", file.id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no app for this");
    EXPECT_TRUE(state().opened.contains(file.id));
}

TEST_F(VaultOpenTest, ACopyLeftEmptyByASealingOrDeletedIsDecryptedAgain) {
    const core::Entry file = locked_file_item("a.txt", "words");
    open_and_wait(file.id);
    const fs::path first = session(file.id) / "a.txt";

    // What a sealing that had to leave the item open records of a copy it found emptied.
    testing::write_file(first, "");
    const auto status = krvault::path_status(first);
    ASSERT_TRUE(status);
    core_->vault.state.with([&](core::VaultState& s) {
        core::OpenedFile& record = s.opened.at(file.id).files.at(0);
        record.size = 0;
        record.modified = file_time_ticks(status->mtime);
        record.wiped = true;
    });
    // A wiped record means the copy no longer holds the content, so the item is decrypted again
    // rather than only shown.
    open_and_wait(file.id);
    core::OpenedItem item = state().opened.at(file.id);
    // The old record stays first, and the fresh copy is a second record at a path other than the
    // emptied one.
    ASSERT_EQ(item.files.size(), 2u);
    EXPECT_EQ(item.files[0].plain, first);
    EXPECT_NE(item.opened, first);
    EXPECT_EQ(item.files[1].plain, item.opened);
    EXPECT_EQ(testing::read_file(item.opened), "words");
    EXPECT_EQ(opened_by_app().back(), item.opened.string());

    // A deleted copy is decrypted again too, and nothing goes to "kept".
    fs::remove_all(session(file.id));
    const auto shown = opened_by_app().size();
    open_and_wait(file.id);
    // Exactly one more call to the app, with a copy that again holds "words".
    ASSERT_EQ(opened_by_app().size(), shown + 1);
    EXPECT_EQ(testing::read_file(opened_by_app().back()), "words");
    // The registration stays; its records still match the fresh copy by path.
    EXPECT_TRUE(state().opened.contains(file.id));
    // A deleted copy leaves nothing to keep, so "kept" stays empty and no synced event is sent.
    EXPECT_TRUE(list_files_recursive(kept_folder()).empty());
    EXPECT_TRUE(payloads("vault://synced").empty());
}

TEST_F(VaultOpenTest, CopiesAnEarlierOpeningLeftAreKeptBeforeAFreshCopyIsMade) {
    const core::Entry file = locked_file_item("a.txt", "words");
    const core::Entry other = locked_file_item("b.txt", "other words");
    // Stands for copies an earlier opening left behind, with no record of them in the state.
    fs::create_directories(session(file.id));
    testing::write_file(session(file.id) / "a.txt", "an edit never sealed");
    fs::create_directories(session(other.id));
    testing::write_file(session(other.id) / "b.txt", "not this item's");

    open_and_wait(file.id);
    // The leftover copy is kept, not sealed back: one event with saved 0, kept 1, marked as sent
    // on "open" for "a.txt".
    const auto synced = payloads("vault://synced");
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0]["saved"], 0);
    EXPECT_EQ(synced[0]["kept"], 1);
    EXPECT_EQ(synced[0]["on"], "open");
    EXPECT_EQ(synced[0]["name"], "a.txt");
    // The session folder then holds only the fresh copy from the locked file.
    EXPECT_EQ(files_below(session(file.id)), (std::map<std::string, std::string>{{"a.txt", "words"}}));
    std::vector<std::string> kept;
    // Only contents are compared, since the test does not fix the names files get in "kept".
    for (const auto& [path, content] : files_below(kept_folder())) kept.push_back(content);
    EXPECT_EQ(kept, std::vector<std::string>{"an edit never sealed"});
    // Another item's folder is not touched.
    EXPECT_EQ(testing::read_file(session(other.id) / "b.txt"), "not this item's");
}

TEST_F(VaultOpenTest, WhenTheThirdOfFiveFilesFailsTheCopiesMadeAreRemovedAndNothingOpens) {
    const core::Entry folder = locked_folder_item(
        "five",
        {{"1.txt", "one"}, {"2.txt", "two"}, {"3.txt", "three"}, {"4.txt", "four"}, {"5.txt", "five"}});
    // The walk gives the order the locked files are taken in, so the third path is the third
    // decrypted.
    const auto order = walk_order(folder.path);
    ASSERT_EQ(order.size(), 5u);
    spoil_body(order[2]);
    // The header, written before the body and untouched by spoiling the body, still opens and
    // gives the plain name that the error names.
    const auto header = krvault::read_header_at(key_, order[2]);
    ASSERT_TRUE(header);
    const std::string third(header->name.view());

    open_and_wait(folder.id);
    const core::VaultState now = state();
    ASSERT_TRUE(now.errors.contains(folder.id));
    EXPECT_TRUE(now.errors.at(folder.id).starts_with("“" + third + "” could not be opened: "))
        << now.errors.at(folder.id);
    EXPECT_FALSE(now.opened.contains(folder.id));
    // The two copies made before the failure are removed along with the session folder.
    EXPECT_FALSE(fs::exists(session(folder.id)));
    EXPECT_TRUE(opened_by_app().empty());
    // A failure does not alter the locked files, including the spoiled one.
    for (const auto& locked : order) EXPECT_TRUE(krvault::is_locked_file(locked));
}

TEST_F(VaultOpenTest, AFailedOpeningRemovesOnlyWhatItMade) {
    const core::Entry folder = locked_folder_item("two", {{"a.txt", "alpha"}, {"b.txt", "beta"}});
    const auto order = walk_order(folder.path);
    ASSERT_EQ(order.size(), 2u);
    // The second file in walk order fails, after the first copy was made.
    spoil_body(order[1]);
    // A copy an app left there that could not be kept stays where it is.
    krvault::testing::ScopedInjection no_keeping({{krvault::DiskStep::rename, "kept", EACCES, 0, 100},
                                                  {krvault::DiskStep::create, "kept", EACCES, 0, 100},
                                                  {krvault::DiskStep::make_dir, "kept", EACCES, 0, 100}});
    // A leftover copy placed before the opening, in a subfolder the folder item does not have.
    fs::create_directories(session(folder.id) / "old");
    testing::write_file(session(folder.id) / "old" / "left.txt", "the user's");

    open_and_wait(folder.id);
    EXPECT_TRUE(state().errors.contains(folder.id));
    // The failed opening removes its own copies but leaves the file it could not keep.
    EXPECT_EQ(files_below(session(folder.id)),
              (std::map<std::string, std::string>{{"old/left.txt", "the user's"}}));
}

TEST_F(VaultOpenTest, ASessionLockedWhileTheItemDecryptsGetsNothingOpened) {
    const core::Entry folder = locked_folder_item("two", {{"a.txt", "alpha"}, {"b.txt", "beta"}});
    // The session locks as the first copy is published.
    bool locked = false;
    // Watches disk steps; the first link into a session folder is where a finished copy is
    // published.
    krvault::testing::ScopedDiskHook hook([&](krvault::DiskStep step, std::string_view path) {
        // The flag makes the lock happen only at the first publication, not again for the second
        // file.
        if (step == krvault::DiskStep::link && path.find("/session/") != std::string_view::npos && !locked) {
            locked = true;
            core_->unlock.unlocked = false;
        }
        return 0;
    });
    open_and_wait(folder.id);
    EXPECT_TRUE(locked);
    // The worker sees the session locked before it finishes, so the item is not recorded as opened
    // and nothing is handed to the app.
    EXPECT_FALSE(state().opened.contains(folder.id));
    EXPECT_TRUE(state().busy.empty());
    // The copies made before the lock are removed along with the session folder.
    EXPECT_FALSE(fs::exists(session(folder.id)));
    EXPECT_TRUE(opened_by_app().empty());
}

TEST_F(VaultOpenTest, ASessionFolderThatIsALinkIsRefused) {
    const core::Entry file = locked_file_item("a.txt", "words");
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(core_->local_data_dir);
    // The session folder is made a link to a folder outside the local data folder before any
    // opening.
    fs::create_directory_symlink(elsewhere, core_->local_data_dir / "session");
    open_and_wait(file.id);
    EXPECT_TRUE(state().errors.contains(file.id));
    EXPECT_FALSE(state().opened.contains(file.id));
    // The opening fails without writing any copy through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(opened_by_app().empty());
}

}  // namespace
}  // namespace kelvaris::vault
