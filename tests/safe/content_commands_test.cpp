// The list of the open Safe, its search and order, renaming and deleting items, through the
// dispatcher: the answers, the refusals, and what changed in memory, on disk and in events.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "core/jobs.hpp"
#include "open_safe_fixture.hpp"
#include "safe/items.hpp"
#include "support/disk_hook.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// The exact refusal text for a name that breaks the naming rules.
constexpr std::string_view kBadName = "Use a name without slashes, up to 200 characters.";

// Each record gets a fresh random blob name, so files in one index never share a blob path. The
// media defaults to "other".
core::FileRec stored_file(std::string id, std::string rel, std::uint64_t size,
                          core::Media media = core::Media::other) {
    core::FileRec file;
    file.id = std::move(id);
    file.rel = std::move(rel);
    file.size = size;
    file.blob = crypto::random_hex(16);
    file.media = media;
    return file;
}

core::Item stored_item(std::string id, std::string name, core::EntryKind kind, std::uint64_t added_at,
                       std::vector<core::FileRec> files) {
    core::Item item;
    item.id = std::move(id);
    item.name = std::move(name);
    item.kind = kind;
    item.added_at = added_at;
    item.files = std::move(files);
    return item;
}

// Every login has the same password and notes, made of words that also occur in item names and
// titles. A search for them proves that secrets are not searched.
core::Login stored_login(std::string id, std::string title, std::string url, std::string username) {
    core::Login login;
    login.id = std::move(id);
    login.title = std::move(title);
    login.url = std::move(url);
    login.username = crypto::SecretString(username);
    login.password = crypto::SecretString(std::string_view("photo bank"));
    login.notes = crypto::SecretString(std::string_view("photo notes of my bank"));
    login.updated = 1'700'000'000'000;
    return login;
}

// Collects the "id" of each listed entry in the order given, so tests can compare both membership
// and order.
std::vector<std::string> ids_of(const Json& list) {
    std::vector<std::string> ids;
    for (const auto& entry : list) ids.push_back(entry.at("id").get<std::string>());
    return ids;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class SafeContentCommandsTest : public OpenSafeTest {
  protected:
    // Items in stored order: added at 5, 9, 9, 3 and 1; logins whose titles sort apart from their order.
    static core::Index sample_index() {
        core::Index index;
        index.items.push_back(stored_item("i-holiday", "Holiday photos", core::EntryKind::folder, 5,
                                          {stored_file("f-beach", "Holiday photos/beach.jpg", 10)}));
        core::FileRec moving = stored_file("f-trip", "Trip/photo1.jpg", 20, core::Media::photo);
        moving.moving_from = "/home/me/Trip/photo1.jpg";
        index.items.push_back(stored_item("i-trip", "Trip", core::EntryKind::folder, 9, {moving}));
        index.items.push_back(stored_item("i-summer", "été.txt", core::EntryKind::file, 9,
                                          {stored_file("f-summer", "été.txt", 30)}));
        index.items.push_back(stored_item("i-heic", "IMG_1.HEIC", core::EntryKind::file, 3,
                                          {stored_file("f-heic", "IMG_1.HEIC", 40, core::Media::photo)}));
        index.items.push_back(stored_item("i-mov", "clip.MOV", core::EntryKind::file, 1,
                                          {stored_file("f-mov", "clip.MOV", 50, core::Media::other)}));
        index.logins.push_back(stored_login("l-beta", "beta", "https://beta.test/", "b"));
        index.logins.push_back(stored_login("l-Alpha", "Alpha", "https://a.test/", "a1"));
        index.logins.push_back(stored_login("l-alpha", "alpha", "https://a.test/", "a2"));
        index.logins.push_back(stored_login("l-bank", "Bank", "https://bank.test/", "me"));
        index.logins.push_back(stored_login("l-empty", "", "https://nothing.test/", "nobody"));
        index.logins.push_back(stored_login("l-summer", "Été", "https://summer.test/", "sun"));
        return index;
    }

    // Items with blobs on disk, for deleting.
    core::Item item_with_blobs(const std::string& id, const std::string& name, std::size_t files) {
        std::vector<core::FileRec> recs;
        for (std::size_t i = 0; i < files; ++i) {
            core::FileRec file =
                stored_file(id + "-f" + std::to_string(i), name + "/" + std::to_string(i), 1);
            testing::write_file(blob_path(folder(), file.blob), "sealed bytes");
            recs.push_back(std::move(file));
        }
        return stored_item(id, name, core::EntryKind::folder, 7, std::move(recs));
    }
};

TEST_F(SafeContentCommandsTest, CommandsRefuseWithoutAnUnlockedSessionOrAnOpenSafe) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string command;
        Json args;
        std::string error;
        bool announces;  // "safe://changed" is still sent
    } cases[] = {
        {"app locked: list",
         [this] { core_->unlock.unlocked = false; },
         "safe_list",
         {{"query", ""}},
         "locked",
         false},
        {"app locked: rename",
         [this] { core_->unlock.unlocked = false; },
         "safe_rename",
         {{"id", "i-trip"}, {"name", "New"}},
         "locked",
         false},
        {"app locked: delete",
         [this] { core_->unlock.unlocked = false; },
         "safe_delete",
         {{"ids", {"i-trip"}}},
         "locked",
         false},
        {"Safe locked: list",
         [this] { lock_safe(); },
         "safe_list",
         {{"query", ""}},
         "The Safe is locked.",
         false},
        {"Safe locked: rename",
         [this] { lock_safe(); },
         "safe_rename",
         {{"id", "i-trip"}, {"name", "New"}},
         "The Safe is locked.",
         false},
        {"Safe locked: delete",
         [this] { lock_safe(); },
         "safe_delete",
         {{"ids", {"i-trip"}}},
         "The Safe is locked.",
         true},
        {"quitting: delete",
         [this] { core_->jobs.registry->set_quitting(); },
         "safe_delete",
         {{"ids", {"i-trip"}}},
         std::string(core::kRefusedWhileQuitting),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `SetUp` is run again for every case, which resets the fixture's state before the sample
        // is opened.
        SetUp();
        open(sample_index());
        const auto before = events().size();
        c.arrange();
        const auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(on_disk(), sample_index());
        // A save creates the backup file, so its absence shows that the refused command saved
        // nothing.
        EXPECT_FALSE(fs::exists(folder() / kIndexBackupFile)) << "the index was saved again";
        const std::vector<std::string> sent(events().begin() + static_cast<std::ptrdiff_t>(before),
                                            events().end());
        EXPECT_EQ(sent,
                  c.announces ? std::vector<std::string>{"safe://changed"} : std::vector<std::string>{});
        EXPECT_TRUE(core_->jobs.registry->jobs().empty());
        // The unlock is restored and the index file removed at the end of each case, so the next
        // case's `open` starts from a clean folder.
        core_->unlock.unlocked = true;
        fs::remove(folder() / kIndexFile);
    }
}

// Each malformed call is refused with an error that names its command. Afterwards the memory still
// holds the sample, no backup was written and no event was sent.
TEST_F(SafeContentCommandsTest, MalformedArgumentsAreRefusedBeforeAnythingChanges) {
    open(sample_index());
    const struct {
        std::string command;
        Json args;
    } cases[] = {
        {"safe_list", Json::object()},
        {"safe_list", {{"query", 5}}},
        {"safe_list", {{"query", nullptr}}},
        {"safe_rename", {{"id", "i-trip"}}},
        {"safe_rename", {{"id", 7}, {"name", "New"}}},
        {"safe_delete", {{"ids", "i-trip"}}},
        {"safe_delete", {{"ids", {"i-trip", 3}}}},
        {"safe_delete", Json::object()},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer) << c.command << " " << c.args.dump();
        EXPECT_TRUE(answer.error().find(c.command) != std::string::npos) << answer.error();
    }
    EXPECT_EQ(in_memory(), sample_index());
    EXPECT_FALSE(fs::exists(folder() / kIndexBackupFile));
    EXPECT_TRUE(events().empty());
}

// Even with nothing stored, all six keys are present. "moving" carries `moves_running` (2) and
// "token" carries the fixture's token.
TEST_F(SafeContentCommandsTest, AnEmptySafeListsEveryKeyWithEmptyLists) {
    open(core::Index{});
    core_->safe.moves_running = 2;
    const auto answer = call("safe_list", {{"query", ""}});
    ASSERT_TRUE(answer) << answer.error();
    const Json expected = {
        {"items", Json::array()},       {"logins", Json::array()}, {"token", token()}, {"moving", 2},
        {"interrupted", Json::array()}, {"damaged", Json::array()}};
    EXPECT_EQ(*answer, expected);
}

// Items are listed newest first. Logins come in title order, ignoring case, with the empty title
// first and "Alpha" kept before "alpha" as stored. Whitespace-only queries, including no-break and
// em spaces, act as empty. Queries are trimmed and matched without regard to case, also for
// accented letters. They match names, file paths, URLs and user names, but never the password or
// the notes. "my bank" occurs only in notes, so it matches nothing.
TEST_F(SafeContentCommandsTest, SearchFiltersAndOrdersItemsAndLogins) {
    open(sample_index());
    const std::vector<std::string> all_items{"i-trip", "i-summer", "i-holiday", "i-heic", "i-mov"};
    const std::vector<std::string> all_logins{"l-empty", "l-Alpha", "l-alpha",
                                              "l-bank",  "l-beta",  "l-summer"};
    const struct {
        const char* query;
        std::vector<std::string> items;
        std::vector<std::string> logins;
    } cases[] = {
        {"", all_items, all_logins},
        {" \t\u00a0\u2003", all_items, all_logins},
        // A name, or only a file's path (that file still being moved in); never a password or notes.
        {"PHOTO", {"i-trip", "i-holiday"}, {}},
        {"  bank ", {}, {"l-bank"}},
        {"my bank", {}, {}},
        {"ÉTÉ", {"i-summer"}, {"l-summer"}},
        {"A.TEST", {}, {"l-Alpha", "l-alpha"}},
        {"A2", {}, {"l-alpha"}},
        {"HEIC", {"i-heic"}, {}},
    };
    for (const auto& c : cases) {
        const auto answer = call("safe_list", {{"query", c.query}});
        ASSERT_TRUE(answer) << c.query << ": " << answer.error();
        EXPECT_EQ(ids_of(answer->at("items")), c.items) << c.query;
        EXPECT_EQ(ids_of(answer->at("logins")), c.logins) << c.query;
    }
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(fs::exists(folder() / kIndexBackupFile));
}

TEST_F(SafeContentCommandsTest, ListedRecordsCarryTheirFilesMovesAndNoticesButNoSecrets) {
    // The album is added at 100, the newest item, so it is listed first.
    core::Index index = sample_index();
    // A folder whose files are all still moving in, one of them damaged; one left outside.
    core::FileRec first = stored_file("f-m1", "Album/a.png", 100);
    first.moving_from = "/home/me/Album/a.png";
    first.damaged = true;
    core::FileRec second = stored_file("f-m2", "Album/b.webm", 200);
    second.moving_from = "/home/me/Album/b.webm";
    core::Item album = stored_item("i-album", "Album", core::EntryKind::folder, 100, {first, second});
    album.left = core::Left{3, "/home/me/Album"};
    album.recovered = true;
    index.items.push_back(album);
    index.interrupted.push_back(core::Interrupted{"Album", 3, "/home/me/Album"});
    index.damaged.push_back("old.jpg");
    open(index);

    const auto answer = call("safe_list", {{"query", ""}});
    ASSERT_TRUE(answer) << answer.error();
    const Json& items = answer->at("items");
    // Five sample items plus the album give six.
    ASSERT_EQ(items.size(), 6u);
    // The album is a folder, so no fileId. Both its files are still moving, so its file list is
    // empty. Its size still adds them, 100 + 200 = 300, and "damaged" counts the one damaged file.
    const Json expected_album = {{"id", "i-album"},
                                 {"name", "Album"},
                                 {"kind", "folder"},
                                 {"addedAt", 100},
                                 {"size", 300},
                                 {"fileId", nullptr},
                                 {"media", "other"},
                                 {"files", Json::array()},
                                 {"moving", true},
                                 {"recovered", true},
                                 {"left", {{"files", 3}, {"from", "/home/me/Album"}}},
                                 {"damaged", 1}};
    EXPECT_EQ(items[0], expected_album);

    // Finds a listed entry by id, or an empty Json when none has that id.
    const auto item = [&](const std::string& id) {
        for (const auto& entry : items)
            if (entry.at("id") == id) return entry;
        return Json();
    };
    // A file item still moving in names its first file; the name's extension decides the media.
    const Json trip = item("i-trip");
    EXPECT_EQ(trip.at("fileId"), nullptr) << "a folder names no file";
    // "i-heic" is stored as a photo but listed as "other", and "clip.MOV" lists as video. It also
    // names its file and lists it, although that file is not moving.
    const Json heic = item("i-heic");
    EXPECT_EQ(heic.at("media"), "other");
    EXPECT_EQ(heic.at("fileId"), "f-heic");
    EXPECT_EQ(heic.at("left"), nullptr);
    EXPECT_EQ(heic.at("files"), Json::array({{{"id", "f-heic"},
                                              {"rel", "IMG_1.HEIC"},
                                              {"size", 40},
                                              {"media", "other"},
                                              {"damaged", false}}}));
    EXPECT_EQ(item("i-mov").at("media"), "video");
    EXPECT_EQ(item("i-mov").at("files")[0].at("media"), "video");
    // The beach file is stored as "other" but its ".jpg" path lists it as a photo.
    EXPECT_EQ(item("i-holiday").at("files")[0].at("media"), "photo");

    EXPECT_EQ(answer->at("interrupted"),
              Json::array({{{"name", "Album"}, {"left", 3}, {"from", "/home/me/Album"}}}));
    EXPECT_EQ(answer->at("damaged"), Json::array({"old.jpg"}));
    // Index 3 is "Bank" in title order: after the empty title, "Alpha" and "alpha".
    const Json bank = answer->at("logins")[3];
    EXPECT_EQ(bank, (Json{{"id", "l-bank"},
                          {"title", "Bank"},
                          {"url", "https://bank.test/"},
                          {"username", "me"},
                          {"hasTotp", false},
                          {"updated", 1'700'000'000'000}}));
    // The password "photo bank" must appear nowhere in the serialised answer.
    EXPECT_EQ(answer->dump().find("photo bank"), std::string::npos) << "a password left the Safe";
}

// A file item whose only file is still moving names that file in "fileId". Its file list stays
// empty, its size still counts the file (9), and ".mp4" gives video.
TEST_F(SafeContentCommandsTest, AFileItemStillMovingInNamesItsFirstFile) {
    core::Index index;
    core::FileRec file = stored_file("f-vid", "clip.mp4", 9);
    file.moving_from = "/home/me/clip.mp4";
    index.items.push_back(stored_item("i-vid", "clip.mp4", core::EntryKind::file, 1, {file}));
    open(index);
    const auto answer = call("safe_list", {{"query", ""}});
    ASSERT_TRUE(answer) << answer.error();
    const Json& item = answer->at("items")[0];
    EXPECT_EQ(item.at("fileId"), "f-vid");
    EXPECT_EQ(item.at("media"), "video");
    EXPECT_EQ(item.at("files"), Json::array());
    EXPECT_EQ(item.at("moving"), true);
    EXPECT_EQ(item.at("size"), 9);
}

// Table of renames. Leading and trailing ASCII and Unicode spaces are trimmed, while inner spacing
// stays. The limit is 200 characters, not bytes: 200 "é" (400 bytes) and 199 "日" plus one emoji
// pass, 201 fail. Slashes, backslashes, colons, NUL, "..", a name that trims to ".", and empty or
// space-only names are refused, while "..." is accepted. A success saves and sends one event; a
// refusal does neither.
TEST_F(SafeContentCommandsTest, RenameTrimsTheNameOrRefusesItWithoutChangingAnything) {
    const struct {
        std::string name;
        std::optional<std::string> stored;  // none: refused
    } cases[] = {
        {"  Holiday 2024 \t", "Holiday 2024"},
        {"\u2003Inner  spacing\u00a0", "Inner  spacing"},
        {repeated("é", 200), repeated("é", 200)},
        {repeated("日", 199) + "😀", repeated("日", 199) + "😀"},
        {repeated("é", 201), std::nullopt},
        {repeated("😀", 201), std::nullopt},
        {"a/b", std::nullopt},
        {"a\\b", std::nullopt},
        {"a:b", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"..", std::nullopt},
        {" . ", std::nullopt},
        {"", std::nullopt},
        {" \u00a0\u3000 ", std::nullopt},
        {"...", "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(sample_index());
        const auto before = events().size();
        const auto answer = call("safe_rename", {{"id", "i-holiday"}, {"name", c.name}});
        core::Index expected = sample_index();
        if (c.stored) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, nullptr);
            expected.items[0].name = *c.stored;
            EXPECT_EQ(events().size(), before + 1);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), kBadName);
            EXPECT_EQ(events().size(), before);
        }
        EXPECT_EQ(in_memory(), expected);
        EXPECT_EQ(on_disk(), expected);
    }
}

// A file item keeps its extension, so "Beach" becomes "Beach.jpg", while a folder takes the name
// as given. `items[5]` is the appended "i-jpg" and `items[1]` is "i-trip". An unknown id changes
// nothing and sends no event.
TEST_F(SafeContentCommandsTest, RenameKeepsAFilesExtensionAndRefusesAnUnknownItem) {
    core::Index index = sample_index();
    index.items.push_back(stored_item("i-jpg", "IMG_1.jpg", core::EntryKind::file, 2,
                                      {stored_file("f-jpg", "IMG_1.jpg", 1, core::Media::photo)}));
    open(index);
    ASSERT_TRUE(call("safe_rename", {{"id", "i-jpg"}, {"name", "Beach"}}));
    ASSERT_TRUE(call("safe_rename", {{"id", "i-trip"}, {"name", "Beach"}}));
    index.items[5].name = "Beach.jpg";
    index.items[1].name = "Beach";
    EXPECT_EQ(on_disk(), index);
    EXPECT_EQ(events(), (std::vector<std::string>{"safe://changed", "safe://changed"}));

    const auto answer = call("safe_rename", {{"id", "i-nothing"}, {"name", "Beach"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "No such item.");
    EXPECT_EQ(in_memory(), index);
    EXPECT_EQ(events().size(), 2u);
}

// The injected EIO fails the rename step of writing the index file. The error is the plain errno
// message, no event is sent and the disk keeps the sample. The changed name stays in memory. The
// next successful rename saves both changes, "Journey" included.
TEST_F(SafeContentCommandsTest, ARenameThatCannotBeSavedStaysInMemoryForTheNextSave) {
    open(sample_index());
    {
        krvault::testing::ScopedInjection fail_write(
            {krvault::DiskStep::rename, std::string(kIndexFile), EIO, 0, 100});
        const auto answer = call("safe_rename", {{"id", "i-trip"}, {"name", "Journey"}});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), std::error_code(EIO, std::generic_category()).message());
    }
    EXPECT_EQ(in_memory().items[1].name, "Journey");
    EXPECT_EQ(on_disk(), sample_index());
    EXPECT_TRUE(events().empty());

    ASSERT_TRUE(call("safe_rename", {{"id", "i-holiday"}, {"name", "Holidays"}}));
    EXPECT_EQ(on_disk().items[1].name, "Journey");
    EXPECT_EQ(on_disk().items[0].name, "Holidays");
}

// The disk hook fails only the removal of the held item's second blob, with EBUSY. It also records
// the registered jobs at each removal, showing that the delete runs as the job "Deleting from the
// Safe".
TEST_F(SafeContentCommandsTest, DeleteKeepsAnItemWhoseBlobCannotGoAndRemovesTheOthers) {
    core::Index index;
    index.items.push_back(item_with_blobs("i-free", "Free", 2));
    index.items.push_back(item_with_blobs("i-held", "Held", 2));
    open(index);
    const std::string held_blob = index.items[1].files[1].blob;

    std::vector<std::string> jobs_while_deleting;
    {
        krvault::testing::ScopedDiskHook busy([&](krvault::DiskStep step, std::string_view path) {
            if (step != krvault::DiskStep::remove) return 0;
            for (const auto& job : core_->jobs.registry->jobs()) jobs_while_deleting.push_back(job.label);
            return path.find(held_blob) != std::string_view::npos ? EBUSY : 0;
        });
        const auto answer = call("safe_delete", {{"ids", {"i-free", "i-held"}}});
        ASSERT_FALSE(answer);
        // The error names the item that could not be fully deleted, followed by the errno message.
        EXPECT_EQ(answer.error(), "Held: " + std::error_code(EBUSY, std::generic_category()).message());
    }
    ASSERT_FALSE(jobs_while_deleting.empty());
    EXPECT_EQ(jobs_while_deleting.front(), "Deleting from the Safe");
    // The held item stays whole, its other blob already gone; the free one is gone with its blobs.
    core::Index expected;
    expected.items.push_back(index.items[1]);
    EXPECT_EQ(in_memory(), expected);
    EXPECT_EQ(on_disk(), expected);
    EXPECT_FALSE(fs::exists(blob_path(folder(), index.items[0].files[0].blob)));
    EXPECT_FALSE(fs::exists(blob_path(folder(), index.items[1].files[0].blob)));
    EXPECT_TRUE(fs::exists(blob_path(folder(), held_blob)));
    EXPECT_EQ(events(), std::vector<std::string>{"safe://changed"});
    EXPECT_TRUE(core_->jobs.registry->jobs().empty());

    // Once the blob is free, deleting again ignores the blob that is already gone.
    ASSERT_TRUE(call("safe_delete", {{"ids", {"i-held"}}}));
    EXPECT_EQ(on_disk(), core::Index{});
    EXPECT_FALSE(fs::exists(blob_path(folder(), held_blob)));
}

// Table of deletes that remove little or nothing: an empty list, unknown ids, the same id twice,
// and both ids. Each still saves and sends one event. Blobs remain exactly for the items still
// listed on disk.
TEST_F(SafeContentCommandsTest, DeleteSavesAndAnnouncesEvenWhenNothingIsRemoved) {
    const struct {
        const char* name;
        Json ids;
        std::vector<std::string> left;
    } cases[] = {
        {"no ids", Json::array(), {"i-a", "i-b"}},
        {"unknown ids", {"i-nothing", ""}, {"i-a", "i-b"}},
        {"the same id twice", {"i-a", "i-a"}, {"i-b"}},
        {"both", {"i-b", "i-a"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The backup is removed before each case, so finding it afterwards proves this case's own
        // delete saved the index.
        fs::remove(folder() / kIndexBackupFile);
        core::Index index;
        index.items.push_back(item_with_blobs("i-a", "A", 1));
        index.items.push_back(item_with_blobs("i-b", "B", 1));
        open(index);
        const auto before = events().size();
        const auto answer = call("safe_delete", {{"ids", c.ids}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, nullptr);
        std::vector<std::string> left;
        for (const auto& item : on_disk().items) left.push_back(item.id);
        EXPECT_EQ(left, c.left);
        EXPECT_TRUE(fs::exists(folder() / kIndexBackupFile)) << "the index was not saved";
        EXPECT_EQ(events().size(), before + 1);
        for (const auto& item : index.items) {
            const bool kept = std::find(c.left.begin(), c.left.end(), item.id) != c.left.end();
            EXPECT_EQ(fs::exists(blob_path(folder(), item.files[0].blob)), kept) << item.id;
        }
    }
}

}  // namespace
}  // namespace kelvaris::safe
