// Blobs and the item operations, on real files and real blobs made with krvault under a key.
#include "safe/items.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "krvault/file.hpp"
#include "krvault/format.hpp"
#include "krvault/io.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Builds a key whose 32 bytes all hold `fill`; the fixture uses fill 3 and the wrong-key check
// uses fill 4.
crypto::Key32 make_key(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return crypto::Key32(std::span<const std::uint8_t, 32>(bytes));
}

// A file record whose rel is the id plus ".jpg" and whose blob is the given name, enough for the
// blob removal and collection tests.
core::FileRec file_rec(const std::string& id, const std::string& blob) {
    core::FileRec file;
    file.id = id;
    file.rel = id + ".jpg";
    file.blob = blob;
    return file;
}

// An item holding one file record with only `rel` set, which is where keep_extension finds the
// stored extension.
core::Item file_item(const std::string& rel, core::EntryKind kind = core::EntryKind::file) {
    core::Item item;
    item.kind = kind;
    core::FileRec file;
    file.rel = rel;
    item.files.push_back(file);
    return item;
}

TEST(Blobs, BlobPathIsTheBlobsFolderAndTheNameWithItsSuffix) {
    // The path is the Safe folder, then "blobs", then the name with ".krv" appended.
    EXPECT_EQ(blob_path("/safe", "0a1b"), fs::path("/safe/blobs/0a1b.krv"));
}

TEST(Blobs, NewRecordIdsArePrefixAndSixteenHexDigits) {
    const std::string id = new_record_id("f-");
    // Two prefix characters and sixteen lowercase hex digits make 18 characters.
    ASSERT_EQ(id.size(), 18u);
    EXPECT_EQ(id.substr(0, 2), "f-");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 2), std::string::npos);
    // Two calls in a row must give different ids; this is checked once, not over many draws.
    EXPECT_NE(new_record_id("i-"), new_record_id("i-"));
}

class RemoveBlobs : public testing::TempDirTest {
  protected:
    // Each test starts with an empty blobs folder in the temporary Safe folder.
    void SetUp() override { fs::create_directory(dir_ / "blobs"); }
    fs::path blob(const std::string& name) const { return blob_path(dir_.path(), name); }
};

// Four blobs: one present file that is deleted, one absent that counts as deleted, and two folders
// that fail; each failure adds its system message to the list.
TEST_F(RemoveBlobs, AGoneBlobCountsAsDeletedAndEveryFailureIsListed) {
    write_file(blob("one"), "x");
    // A folder in a blob's place cannot be deleted as a file, root or not; it is not entered.
    fs::create_directories(blob("three") / "inside");
    fs::create_directories(blob("four") / "inside");
    const auto failures = remove_blobs(dir_.path(), {file_rec("f-1", "one"), file_rec("f-2", "two"),
                                                     file_rec("f-3", "three"), file_rec("f-4", "four")});
    ASSERT_TRUE(failures);
    const std::string one = std::make_error_code(std::errc::is_a_directory).message();
    // The two failures are joined with "; " into one string, with no entry for the deleted or
    // absent blobs.
    EXPECT_EQ(*failures, one + "; " + one);
    EXPECT_FALSE(fs::exists(blob("one")));
    // The contents of a failed folder stay untouched, so removal does not recurse.
    EXPECT_TRUE(fs::exists(blob("three") / "inside"));
}

TEST_F(RemoveBlobs, NothingWhenAllExistOrAllAreGone) {
    write_file(blob("a"), "x");
    write_file(blob("b"), "y");
    // A result that tests false means no failures; both calls give it, the second when every blob
    // is already gone.
    EXPECT_FALSE(remove_blobs(dir_.path(), {file_rec("f-1", "a"), file_rec("f-2", "b")}));
    EXPECT_FALSE(remove_blobs(dir_.path(), {file_rec("f-1", "a"), file_rec("f-2", "b")}));
}

// A link named like a blob is unlinked itself, and its target file keeps existing.
TEST_F(RemoveBlobs, ALinkNamedLikeABlobIsRemovedItselfNeverItsTarget) {
    write_file(dir_ / "target", "keep");
    fs::create_symlink(dir_ / "target", blob("link"));
    EXPECT_FALSE(remove_blobs(dir_.path(), {file_rec("f-1", "link")}));
    EXPECT_FALSE(fs::is_symlink(blob("link")));
    EXPECT_TRUE(fs::exists(dir_ / "target"));
}

// Only the text after the last dot counts, in any case; a name without a dot or ending in a dot is
// other, and ".jpg" is still a photo.
TEST(MediaOfName, ChoosesByTheLastExtensionInAnyCase) {
    // Bytes outside ASCII before the dot do not matter, but inside the extension they make it
    // unknown, so the row gives other.
    const std::pair<const char*, core::Media> rows[] = {
        {"Clip.MOV", core::Media::video},     {"photo.HEIC", core::Media::other},
        {"README", core::Media::other},       {"x.", core::Media::other},
        {".jpg", core::Media::photo},         {"a.tar.webm", core::Media::video},
        {"IMG.JpEg", core::Media::photo},     {"a.avif", core::Media::photo},
        {"a.jpg.txt", core::Media::other},    {"a.M4V", core::Media::video},
        {"a.ogv", core::Media::video},        {"a.bmp", core::Media::photo},
        {"\xC3\xA9.png", core::Media::photo}, {"a.p\xC3\xB1g", core::Media::other},
    };
    // Each failing row prints its name, so one loop reports every wrong row.
    for (const auto& [name, media] : rows) EXPECT_EQ(media_of_name(name), media) << name;
}

// The typed name is kept when its extension is the stored one in any case, or another spelling of
// the same type; otherwise the stored extension, here ".JPG" as stored, is appended.
TEST(KeepExtension, KeepsTheStoredExtensionUnlessTheNewNameHasItsOwn) {
    const core::Item photo = file_item("2019/IMG_1.JPG");
    // Rows show: "Beach.png" becomes "Beach.png.JPG", and a trailing dot still gets ".JPG", giving
    // "Beach..JPG".
    const std::pair<const char*, const char*> rows[] = {
        {"Beach", "Beach.JPG"},
        {"Beach.jpeg", "Beach.jpeg"},
        {"Beach.jpg", "Beach.jpg"},
        {"Beach.JFIF", "Beach.JFIF"},
        {"Beach.png", "Beach.png.JPG"},
        {"Beach.", "Beach..JPG"},
        {".jpg", ".jpg"},
    };
    for (const auto& [typed, stored] : rows) EXPECT_EQ(keep_extension(photo, typed), stored) << typed;

    // Other spellings are accepted across types, such as TIFF for tif, htm for html and mpg for
    // mpeg; a different type's spelling, tif for mpeg, gets ".mpeg" appended.
    EXPECT_EQ(keep_extension(file_item("scan.tif"), "Scan.TIFF"), "Scan.TIFF");
    EXPECT_EQ(keep_extension(file_item("page.html"), "Page.htm"), "Page.htm");
    EXPECT_EQ(keep_extension(file_item("clip.mpeg"), "Clip.mpg"), "Clip.mpg");
    EXPECT_EQ(keep_extension(file_item("clip.mpeg"), "Clip.tif"), "Clip.tif.mpeg");
    // The Kelvin sign lower-cases to "k" under full Unicode rules.
    EXPECT_EQ(keep_extension(file_item("a.k"), "b.\xE2\x84\xAA"), "b.\xE2\x84\xAA");
}

// Nothing is appended for a folder item or for an item without files.
TEST(KeepExtension, LeavesTheNameAsTypedWhereThereIsNoExtensionToKeep) {
    EXPECT_EQ(keep_extension(file_item("IMG_1.JPG", core::EntryKind::folder), "Beach"), "Beach");
    core::Item no_files = file_item("x.jpg");
    no_files.files.clear();
    EXPECT_EQ(keep_extension(no_files, "Beach"), "Beach");
    // Stored names with no usable extension give nothing to append: no dot, only a leading dot, an
    // overlong or hyphenated extension, a trailing dot, or a dot only in the folder part.
    for (const char* stored : {"notes", ".bashrc", "data.verylongextension", "a.j-g", "a.", "dir.d/notes"})
        EXPECT_EQ(keep_extension(file_item(stored), "Beach"), "Beach") << stored;
}

class UniquePath : public testing::TempDirTest {};

// A free name is returned as it is; otherwise " (n)" goes before the last extension, with n
// starting at 2 and taking the first free number, so with report.pdf and report (2).pdf taken the
// result is report (3).pdf.
TEST_F(UniquePath, PicksTheNextFreeNumberBeforeTheExtension) {
    EXPECT_EQ(unique_path_in(dir_.path(), "report.pdf"), dir_ / "report.pdf");
    write_file(dir_ / "report.pdf", "");
    write_file(dir_ / "report (2).pdf", "");
    EXPECT_EQ(unique_path_in(dir_.path(), "report.pdf"), dir_ / "report (3).pdf");

    write_file(dir_ / ".profile", "");
    // A name that only starts with a dot has no extension, so the number goes at the end.
    EXPECT_EQ(unique_path_in(dir_.path(), ".profile"), dir_ / ".profile (2)");
    write_file(dir_ / "archive.tar.gz", "");
    // Only the last extension, ".gz", stays after the number.
    EXPECT_EQ(unique_path_in(dir_.path(), "archive.tar.gz"), dir_ / "archive.tar (2).gz");
    write_file(dir_ / "plain", "");
    EXPECT_EQ(unique_path_in(dir_.path(), "plain"), dir_ / "plain (2)");
}

// Any directory entry takes the name, even a link to nothing, a folder or a FIFO, so none is
// followed or opened to decide.
TEST_F(UniquePath, ALinkFolderOrFifoTakesTheNameWithoutBeingFollowed) {
    fs::create_symlink(dir_ / "nowhere", dir_ / "a.txt");
    EXPECT_EQ(unique_path_in(dir_.path(), "a.txt"), dir_ / "a (2).txt");
    fs::create_directory(dir_ / "b.txt");
    EXPECT_EQ(unique_path_in(dir_.path(), "b.txt"), dir_ / "b (2).txt");
    ASSERT_EQ(::mkfifo((dir_ / "c.txt").c_str(), 0600), 0);
    EXPECT_EQ(unique_path_in(dir_.path(), "c.txt"), dir_ / "c (2).txt");
}

// find_item matches whole ids only, so a prefix or a different case finds nothing.
TEST(Items, FindDropAndCollect) {
    std::vector<core::Item> items(3);
    items[0].id = "i-1";
    items[0].files.push_back(file_rec("f-1", "b1"));
    items[1].id = "i-2";
    items[1].left = core::Left{2, "/x"};  // a Left keeps nothing alive
    items[2].id = "i-3";
    items[2].files.push_back(file_rec("f-3", "b3"));
    items[2].files.back().rotating_to = "b3new";

    EXPECT_EQ(find_item(items, "i-2"), &items[1]);
    EXPECT_EQ(find_item(items, "i-"), nullptr);
    EXPECT_EQ(find_item(items, "I-2"), nullptr);

    // drop_empty_items removes items with no file records and keeps the rest in order.
    drop_empty_items(items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "i-1");
    EXPECT_EQ(items[1].id, "i-3");

    std::set<std::string> names{"kept"};
    for (const core::Item& item : items) collect_blob_names(item.files, names);
    // collect_blob_names adds both a file's blob and its rotating_to target, and keeps the names
    // already in the set.
    EXPECT_EQ(names, (std::set<std::string>{"kept", "b1", "b3", "b3new"}));
}

TEST(NoteLeftFrom, NotesTheFolderAboveTheRelativePathOrTheFileItself) {
    std::optional<std::string> place;
    // For a folder the relative path's three parts are stripped from the full path, so
    // "/home/u/Photos/Trip/2019/summer/a.jpg" less "2019/summer/a.jpg" gives
    // "/home/u/Photos/Trip".
    note_left_from(place, true, "/home/u/Photos/Trip/2019/summer/a.jpg", "2019/summer/a.jpg");
    EXPECT_EQ(place, "/home/u/Photos/Trip");
    note_left_from(place, true, "/elsewhere/b.jpg", "b.jpg");
    // Once a place is noted, later calls leave it unchanged.
    EXPECT_EQ(place, "/home/u/Photos/Trip") << "noted once";

    std::optional<std::string> single;
    // For a single file, the full path itself is noted.
    note_left_from(single, false, "/home/u/a.jpg", "a.jpg");
    EXPECT_EQ(single, "/home/u/a.jpg");

    std::optional<std::string> top;
    // A relative path with more parts than the full path stops at the root "/".
    note_left_from(top, true, "/a.jpg", "x/a.jpg");
    EXPECT_EQ(top, "/");
}

// A Safe folder with a real blob made from a real file under the Safe key.
class BlobFixture : public testing::TempDirTest {
  protected:
    // Builds a Safe folder with its blobs folder and a separate outside folder, then the shared
    // state the settle code reads, such as the set of files being moved.
    void SetUp() override {
        safe_ = dir_ / "safe";
        outside_ = dir_ / "outside";
        fs::create_directories(safe_ / "blobs");
        fs::create_directories(outside_);
        state_ = std::make_unique<core::SafeState>(safe_, nullptr, nullptr, core::Throttle{});
    }

    // Locks `content` named `name` into the blob `blob`; returns the blob's path.
    fs::path make_blob(const std::string& blob, const std::string& name, const std::string& content) {
        // The source sits under src with the given name, so the blob's header records `name`, and
        // the export tests rely on that name.
        const fs::path source = dir_ / "src" / name;
        fs::create_directories(source.parent_path());
        write_file(source, content);
        const fs::path path = blob_path(safe_, blob);
        auto locked = krvault::lock_file(key_, source, path);
        // EXPECT instead of ASSERT because the helper returns a value; the path is returned even
        // if locking failed.
        EXPECT_TRUE(locked) << (locked ? "" : locked.error().message());
        return path;
    }

    // Writes the file outside with the blob's content and the blob's size and time.
    void restore_outside(const fs::path& blob, const fs::path& outside, const std::string& content) {
        write_file(outside, content);
        // The blob's header holds the recorded modification time, read back under the same key.
        const auto header = krvault::read_header_at(key_, blob);
        ASSERT_TRUE(header);
        // Opened without following links, then given the header's time, so the outside file
        // matches the blob in both size and time.
        auto file = krvault::File::open_existing(outside, krvault::Follow::never);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->set_mtime(krvault::FileTime{header->mtime, header->mtime_nanos}));
    }

    SettleContext context(bool is_folder = false) {
        // The remaining fields start false, zero and empty; the tests read `changed`,
        // `left_outside` and `left_from` after settling.
        return SettleContext{*state_, key_, is_folder, false, 0, std::nullopt};
    }

    // The Safe key, filled with 3, under which every blob of this fixture is locked.
    crypto::Key32 key_ = make_key(3);
    fs::path safe_;
    fs::path outside_;
    std::unique_ptr<core::SafeState> state_;
};

class ExportBlob : public BlobFixture {};

// Missing folders on the way are created, the returned path is where the copy landed, and the blob
// itself is not removed.
TEST_F(ExportBlob, ACopyWithTheWantedNameIsReturnedAsItIs) {
    const fs::path blob = make_blob("b1", "photo.jpg", "pixels");
    const auto copy = export_blob(key_, blob, outside_ / "new" / "deeper", "photo.jpg");
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(*copy, outside_ / "new" / "deeper" / "photo.jpg");
    EXPECT_EQ(testing::read_file(*copy), "pixels");
    EXPECT_TRUE(fs::exists(blob)) << "the blob stays";
}

TEST_F(ExportBlob, ACopyUnderAnotherNameIsRenamedToTheNextFreeWantedName) {
    const fs::path blob = make_blob("b1", "photo.jpg", "pixels");
    write_file(outside_ / "photo.jpg", "older");
    // The header's name is taken, so decrypting picks "photo (2).jpg"; that too is then taken.
    const auto copy = export_blob(key_, blob, outside_, "photo.jpg");
    ASSERT_TRUE(copy) << copy.error();
    // The first free wanted name is "photo (3).jpg", since "photo.jpg" is taken and the decrypted
    // copy holds "photo (2).jpg" at that moment.
    EXPECT_EQ(*copy, outside_ / "photo (3).jpg");
    EXPECT_EQ(testing::read_file(*copy), "pixels");
    // No copy is left under the intermediate name.
    EXPECT_FALSE(fs::exists(outside_ / "photo (2).jpg"));

    // With a free wanted name under a different name, the copy lands exactly there.
    const auto renamed = export_blob(key_, blob, outside_, "Beach \xC3\xA9.jpg");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(*renamed, outside_ / "Beach \xC3\xA9.jpg");
}

TEST_F(ExportBlob, FailsOnlyWhenTheFolderCannotBeMadeOrTheBlobNotDecrypted) {
    const fs::path blob = make_blob("b1", "photo.jpg", "pixels");
    write_file(outside_ / "file", "");
    // A file sits where a folder must be created, so export fails with the system's
    // not-a-directory message.
    const auto no_folder = export_blob(key_, blob, outside_ / "file" / "sub", "photo.jpg");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), std::make_error_code(std::errc::not_a_directory).message());

    const auto wrong_key = export_blob(make_key(4), blob, outside_, "photo.jpg");
    ASSERT_FALSE(wrong_key);
    EXPECT_FALSE(wrong_key.error().empty());
    // A wrong key leaves no output file behind.
    EXPECT_FALSE(fs::exists(outside_ / "photo.jpg"));

    const auto missing = export_blob(key_, blob_path(safe_, "gone"), outside_, "photo.jpg");
    EXPECT_FALSE(missing);
}

TEST_F(ExportBlob, AFifoNamedLikeABlobIsNeverWaitedOn) {
    const fs::path fifo = blob_path(safe_, "fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO where the blob should be makes the export fail without blocking on the open.
    EXPECT_FALSE(export_blob(key_, fifo, outside_, "x"));
}

class SettleMovingFile : public BlobFixture {
  protected:
    // A record whose moving_from points outside: a move into the Safe whose outcome is not yet
    // known.
    core::FileRec moving(const std::string& blob, const fs::path& from, const std::string& rel = "a.jpg") {
        core::FileRec file = file_rec("f-1", blob);
        file.rel = rel;
        file.moving_from = from.string();
        return file;
    }
};

TEST_F(SettleMovingFile, LeavesARecordWithoutMovingFromOrOneARunningMoveHolds) {
    core::FileRec settled = file_rec("f-1", "b1");
    auto ctx = context();
    // settle_moving_file returns true to keep the record; one without moving_from is kept, and
    // nothing counts as changed.
    EXPECT_TRUE(settle_moving_file(settled, ctx));
    EXPECT_FALSE(ctx.changed);

    core::FileRec held = moving("b1", outside_ / "a.jpg");
    // moving_files is a guarded set reached through with(); an id in it marks a move still
    // running, so its record is left exactly as it is.
    state_->moving_files.with([](std::set<std::string>& ids) { ids.insert("f-1"); });
    EXPECT_TRUE(is_being_moved(*state_, "f-1"));
    EXPECT_TRUE(settle_moving_file(held, ctx));
    EXPECT_TRUE(held.moving_from);
    EXPECT_FALSE(ctx.changed);
}

TEST_F(SettleMovingFile, NeitherFileDropsTheRecord) {
    core::FileRec file = moving("b1", outside_ / "a.jpg");
    auto ctx = context();
    // With neither the blob nor the outside file present, the record is dropped and counted as a
    // change, with nothing noted as left outside.
    EXPECT_FALSE(settle_moving_file(file, ctx));
    EXPECT_TRUE(ctx.changed);
    EXPECT_EQ(ctx.left_outside, 0u);
    EXPECT_FALSE(ctx.left_from);
}

TEST_F(SettleMovingFile, OnlyTheBlobMeansTheMoveFinished) {
    make_blob("b1", "a.jpg", "pixels");
    core::FileRec file = moving("b1", outside_ / "a.jpg");
    auto ctx = context();
    // Only the blob exists, so the move finished; the record stays and moving_from is cleared.
    EXPECT_TRUE(settle_moving_file(file, ctx));
    EXPECT_FALSE(file.moving_from);
    EXPECT_TRUE(ctx.changed);
    EXPECT_EQ(ctx.left_outside, 0u);
}

TEST_F(SettleMovingFile, OnlyTheFileOutsideMeansItWasNotMovedIn) {
    fs::create_directories(outside_ / "Trip" / "2019");
    write_file(outside_ / "Trip" / "2019" / "a.jpg", "pixels");
    core::FileRec file = moving("b1", outside_ / "Trip" / "2019" / "a.jpg", "2019/a.jpg");
    auto ctx = context(true);
    // In folder mode the noted place is the folder above the relative path:
    // outside/Trip/2019/a.jpg less "2019/a.jpg" gives outside/Trip.
    EXPECT_FALSE(settle_moving_file(file, ctx));
    EXPECT_EQ(ctx.left_outside, 1u);
    EXPECT_EQ(ctx.left_from, (outside_ / "Trip").string());
}

TEST_F(SettleMovingFile, BothMatchingDeletesTheBlobAndDropsTheRecord) {
    const fs::path blob = make_blob("b1", "a.jpg", "pixels");
    // The outside file is given the blob's content and time, so it matches the file the blob was
    // made from.
    restore_outside(blob, outside_ / "a.jpg", "pixels");
    core::FileRec file = moving("b1", outside_ / "a.jpg");
    auto ctx = context();
    // A matching outside file means the file is back outside, so the blob is deleted, the record
    // dropped, and the file itself noted since this is not a folder.
    EXPECT_FALSE(settle_moving_file(file, ctx));
    EXPECT_FALSE(fs::exists(blob));
    EXPECT_EQ(testing::read_file(outside_ / "a.jpg"), "pixels");
    EXPECT_EQ(ctx.left_outside, 1u);
    EXPECT_EQ(ctx.left_from, (outside_ / "a.jpg").string());
}

// Both exist but the file outside is not what the blob was made from: the blob is kept.
struct Mismatch {
    // The test name built from the row.
    const char* name;
    // Run after the outside file was made to match, with the blob's header at hand, to break the
    // match in one way.
    std::function<void(const fs::path& outside, const krvault::FileInfo& header)> change;
};

class SettleMismatch : public SettleMovingFile, public ::testing::WithParamInterface<Mismatch> {};

// Each row breaks the match, so the blob and the record are kept, only moving_from is cleared, and
// nothing counts as left outside.
TEST_P(SettleMismatch, KeepsTheRecordAndOnlyDropsMovingFrom) {
    const fs::path blob = make_blob("b1", "a.jpg", "pixels");
    restore_outside(blob, outside_ / "a.jpg", "pixels");
    const auto header = krvault::read_header_at(key_, blob);
    ASSERT_TRUE(header);
    GetParam().change(outside_ / "a.jpg", *header);
    core::FileRec file = moving("b1", outside_ / "a.jpg");
    auto ctx = context();
    EXPECT_TRUE(settle_moving_file(file, ctx));
    EXPECT_FALSE(file.moving_from);
    EXPECT_TRUE(ctx.changed);
    EXPECT_TRUE(fs::exists(blob));
    EXPECT_EQ(ctx.left_outside, 0u);
}

// Opens without following links and sets the modification time.
void set_time(const fs::path& path, krvault::FileTime time) {
    auto file = krvault::File::open_existing(path, krvault::Follow::never);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->set_mtime(time));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettleMismatch,
    ::testing::Values(Mismatch{"SizeDiffers",
                               [](const fs::path& outside, const krvault::FileInfo& header) {
                                   // The content grows while the time is put back, so only the
                                   // size differs.
                                   write_file(outside, "pixels and more");
                                   set_time(outside, {header.mtime, header.mtime_nanos});
                               }},
                      Mismatch{"TimeDiffers",
                               [](const fs::path& outside, const krvault::FileInfo& header) {
                                   // One second later than the header's time.
                                   set_time(outside, {header.mtime + 1, header.mtime_nanos});
                               }},
                      Mismatch{"TimeDiffersInTicks",
                               [](const fs::path& outside, const krvault::FileInfo& header) {
                                   // A 500-nanosecond shift, downward when the nanoseconds allow
                                   // it and upward otherwise, so the value never leaves its valid
                                   // range.
                                   set_time(outside, {header.mtime, header.mtime_nanos >= 500
                                                                        ? header.mtime_nanos - 500
                                                                        : header.mtime_nanos + 500});
                               }},
                      Mismatch{"TimeBefore1601",
                               [](const fs::path& outside, const krvault::FileInfo&) {
                                   // Both before 1601: no tick count, so never the same.
                                   set_time(outside, {-11644473601, 0});
                               }},
                      Mismatch{"AFolderOutside",
                               [](const fs::path& outside, const krvault::FileInfo&) {
                                   // A folder in the file's place never counts as a match.
                                   fs::remove(outside);
                                   fs::create_directory(outside);
                               }},
                      Mismatch{"ALinkOutsideToAMatchingFile",
                               [](const fs::path& outside, const krvault::FileInfo&) {
                                   // The link's target matches, but the link is not followed, so
                                   // nothing matches.
                                   fs::rename(outside, outside.parent_path() / "real.jpg");
                                   fs::create_symlink(outside.parent_path() / "real.jpg", outside);
                               }},
                      Mismatch{"AFifoOutside",
                               [](const fs::path& outside, const krvault::FileInfo&) {
                                   // A FIFO in the file's place never matches and is not opened.
                                   fs::remove(outside);
                                   ASSERT_EQ(::mkfifo(outside.c_str(), 0600), 0);
                               }}),
    [](const ::testing::TestParamInfo<Mismatch>& row) { return std::string(row.param.name); });

// A FIFO, a folder or a link at the blob's path is not a blob: the record is kept with moving_from
// cleared, nothing is counted, and each entry and the outside file stay as they were.
TEST_F(SettleMovingFile, ABlobThatIsNoBlobIsKeptAndNeverWaitedOn) {
    write_file(outside_ / "a.jpg", "pixels");
    ASSERT_EQ(::mkfifo(blob_path(safe_, "fifo").c_str(), 0600), 0);
    fs::create_directory(blob_path(safe_, "folder"));
    fs::create_symlink(outside_ / "a.jpg", blob_path(safe_, "link"));
    for (const char* blob : {"fifo", "folder", "link"}) {
        core::FileRec file = moving(blob, outside_ / "a.jpg");
        auto ctx = context();
        EXPECT_TRUE(settle_moving_file(file, ctx)) << blob;
        EXPECT_FALSE(file.moving_from) << blob;
        EXPECT_EQ(ctx.left_outside, 0u) << blob;
    }
    EXPECT_TRUE(fs::exists(blob_path(safe_, "folder")));
    EXPECT_TRUE(fs::is_symlink(blob_path(safe_, "link")));
    EXPECT_EQ(testing::read_file(outside_ / "a.jpg"), "pixels");
}

}  // namespace
}  // namespace kelvaris::safe
