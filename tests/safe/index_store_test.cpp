// The index's files: saving with its backup, loading with the fall-back, the re-keying's file,
// and what the reader does with a link or a FIFO in a file's place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "core/sealed_file.hpp"
#include "safe/contexts.hpp"
#include "safe/index.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;

// Builds a key whose 32 bytes all hold `fill`, so each distinct fill gives a distinct key; the
// tests use this to tell the right key from a wrong one.
crypto::Key32 filled_key(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return crypto::Key32(std::span<const std::uint8_t, 32>(bytes));
}

// Builds a small index with one file item carrying `name` and one login, so two results compare
// equal exactly when built from the same name; the tests use that name to tell which file was
// loaded.
core::Index index_named(const std::string& name) {
    core::Index index;
    index.items.push_back({"i-0000000000000001", name, core::EntryKind::file, 1, {}, false, {}});
    core::Login login;
    login.id = "l";
    login.password = crypto::SecretString("secret");
    index.logins.push_back(login);
    return index;
}

// Reads the whole file as raw bytes so a save's effect can be compared byte for byte; if the file
// cannot be opened, the iterator starts at its end and the result is an empty string.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Views the text's chars as bytes without copying them, so the span is only valid while `text`'s
// storage lives.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The index lives at index.sealed and its backup at index.sealed.bak inside the temporary folder,
// and every helper seals and opens under the fixed key `key_`.
class IndexStore : public testing::TempDirTest {
  protected:
    fs::path folder() const { return dir_.path(); }
    fs::path current() const { return dir_ / "index.sealed"; }
    fs::path backup() const { return dir_ / "index.sealed.bak"; }

    // A fatal assertion inside a void helper only returns from the helper, so the calling test
    // keeps running after a failed save unless it checks for the failure itself.
    void save(const core::Index& index) {
        auto saved = save_index(folder(), key_.span(), index);
        ASSERT_TRUE(saved) << saved.error().text();
    }
    // A file that opens under the key but whose JSON is no index.
    void seal_text(const fs::path& path, std::string_view text) {
        // Seals with the same context the index uses, so the file opens under `key_` and only the
        // reading of its JSON can fail.
        ASSERT_TRUE(core::seal_and_write(path, key_.span(), as_bytes(text), kIndexContext));
    }

    crypto::Key32 key_ = filled_key(7);
};

// After the second save, the backup must hold the first save's exact bytes and the current file
// the second index, so the old file is kept before the new one replaces it.
TEST_F(IndexStore, FirstSaveMakesNoBackupAndTheBackupLagsOneSave) {
    save(index_named("first"));
    EXPECT_TRUE(fs::exists(current()));
    EXPECT_FALSE(fs::exists(backup()));
    const std::string first_bytes = file_bytes(current());

    save(index_named("second"));
    EXPECT_EQ(file_bytes(backup()), first_bytes);
    // parse_index gives a variant holding an Index, IndexMissing or a string reason, and each
    // check here needs the Index alternative.
    const auto kept = parse_index(key_.span(), backup());
    ASSERT_TRUE(std::holds_alternative<core::Index>(kept));
    EXPECT_EQ(std::get<core::Index>(kept), index_named("first"));
    const auto now = parse_index(key_.span(), current());
    ASSERT_TRUE(std::holds_alternative<core::Index>(now));
    EXPECT_EQ(std::get<core::Index>(now), index_named("second"));
}

TEST_F(IndexStore, ABackupThatCannotBeWrittenFailsTheSaveAndLeavesTheIndex) {
    save(index_named("first"));
    const std::string before = file_bytes(current());
    // A folder in the backup's place: nothing can be renamed over it (root included).
    fs::create_directory(backup());
    // The entry inside keeps the folder non-empty, so it cannot be cleared away as an empty folder
    // either.
    fs::create_directory(backup() / "inside");

    const auto saved = save_index(folder(), key_.span(), index_named("second"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), SafeError::Kind::Io);
    EXPECT_FALSE(saved.error().text().empty());
    // The error's text must be the system's message only, which this checks by the absence of any
    // wording about the index.
    EXPECT_EQ(saved.error().text().find("index"), std::string::npos) << "the system's description alone";
    EXPECT_EQ(file_bytes(current()), before);
}

TEST_F(IndexStore, AReadOnlySafeFolderFailsTheSaveAndLeavesTheIndex) {
    // Root ignores the mode bits, so the folder would stay writable and the save would not fail.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    save(index_named("first"));
    const std::string before = file_bytes(current());
    // With read and search rights only, the existing index can still be read, but nothing can be
    // created or renamed inside the folder.
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
    const auto saved = save_index(folder(), key_.span(), index_named("second"));
    // The rights are restored before any assertion, because a failing ASSERT returns at once and
    // would leave a folder the temporary directory cannot clean up.
    fs::permissions(folder(), fs::perms::owner_all);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), SafeError::io("Permission denied"));
    EXPECT_EQ(file_bytes(current()), before);
}

TEST_F(IndexStore, ALinkInTheIndexPlaceIsNeitherCopiedThroughNorFollowed) {
    save(index_named("elsewhere"));
    // The real index moves aside and a link to it takes its place, so following the link would
    // reach a valid index.
    fs::rename(current(), dir_ / "elsewhere.sealed");
    fs::create_symlink(dir_ / "elsewhere.sealed", current());

    // The save must fail with an Io error rather than copy the link's target into a backup or
    // write through the link.
    const auto saved = save_index(folder(), key_.span(), index_named("new"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), SafeError::Kind::Io);
    EXPECT_TRUE(fs::is_symlink(current()));
    EXPECT_FALSE(fs::exists(backup()));

    // Reading also refuses the link and gives a reason string instead of the target's index.
    const auto parsed = parse_index(key_.span(), current());
    EXPECT_TRUE(std::holds_alternative<std::string>(parsed));
}

TEST_F(IndexStore, AFifoInTheIndexPlaceIsNeverWaitedOn) {
    // Opening a FIFO for reading would block until a writer appears, so both reads must refuse it
    // by its file type without waiting.
    ASSERT_EQ(::mkfifo(current().c_str(), 0600), 0);
    const auto parsed = parse_index(key_.span(), current());
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed), "not a regular file");
    // load_index carries the parse reason unchanged inside an Unreadable error.
    const auto loaded = load_index(folder(), key_.span());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), SafeError::unreadable("not a regular file"));
}

TEST_F(IndexStore, ParseGivesMissingTheSealingTextOrTheDamage) {
    // With no file at all the result is IndexMissing, not a reason string.
    EXPECT_TRUE(std::holds_alternative<IndexMissing>(parse_index(key_.span(), current())));

    save(index_named("x"));
    // A key filled with 8 cannot open a file sealed under the key filled with 7, and the sealing
    // layer's reason must not be empty.
    const auto wrong_key = parse_index(filled_key(8).span(), current());
    ASSERT_TRUE(std::holds_alternative<std::string>(wrong_key));
    EXPECT_FALSE(std::get<std::string>(wrong_key).empty());

    // Valid JSON followed by trailing text must still be rejected, and the reason names the byte
    // position.
    seal_text(current(), "{}  x");
    const auto damaged = parse_index(key_.span(), current());
    ASSERT_TRUE(std::holds_alternative<std::string>(damaged));
    EXPECT_EQ(std::get<std::string>(damaged), "index is damaged: invalid JSON at byte 5");

    // The test expects this document, whose kind is spelled "File", to be reported as damaged;
    // only the prefix of the reason is checked.
    seal_text(current(), R"({"items":[{"id":"i","name":"n","kind":"File","addedAt":1,"files":[]}]})");
    const auto capital = parse_index(key_.span(), current());
    ASSERT_TRUE(std::holds_alternative<std::string>(capital));
    EXPECT_EQ(std::get<std::string>(capital).rfind("index is damaged: ", 0), 0u);
}

// write_next_index seals to the path it is given under the key it is given and never rotates the
// backup.
TEST_F(IndexStore, WriteNextIndexSealsUnderTheGivenKeyWithoutABackup) {
    save(index_named("current"));
    const crypto::Key32 new_key = filled_key(9);
    const fs::path next = dir_ / "index.next.sealed";
    ASSERT_TRUE(write_next_index(new_key.span(), index_named("next"), next));
    EXPECT_FALSE(fs::exists(backup()));
    const auto parsed = parse_index(new_key.span(), next);
    ASSERT_TRUE(std::holds_alternative<core::Index>(parsed));
    EXPECT_EQ(std::get<core::Index>(parsed), index_named("next"));
    // The old key cannot open the new file.
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_index(key_.span(), next)));
}

TEST_F(IndexStore, SerialiserFaultTouchesNoFile) {
    save(index_named("first"));
    const std::string before = file_bytes(current());
    // The name contains a byte the serialiser rejects as not valid UTF-8; serialising fails before
    // any file is touched.
    const auto saved = save_index(folder(), key_.span(), index_named("bad \xC3"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), SafeError::io("a text of the index is not valid UTF-8"));
    EXPECT_EQ(file_bytes(current()), before);
    // No backup appears, so the rotation did not start before serialising.
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_FALSE(write_next_index(key_.span(), index_named("bad \xC3"), dir_ / "index.next.sealed"));
    // The next file is not created either.
    EXPECT_FALSE(fs::exists(dir_ / "index.next.sealed"));
}

// What each of the two files gives, and what load_index makes of the pair.
enum class Gives { index, missing, damaged, wrong_key };

// One row of the load table: a test name, what each of the two files holds, and the expected
// outcome.
struct LoadRow {
    const char* name;
    Gives current;
    Gives backup;
    // The name of the index loaded, "" for none; else the start of the Unreadable reason.
    std::string loaded;
    // When non-empty, the load must fail as Unreadable with a detail starting with this text, and
    // `loaded` is not looked at.
    std::string reason = {};
};

class LoadIndexTable : public IndexStore, public ::testing::WithParamInterface<LoadRow> {
  protected:
    // Writes the file so it gives `gives`: a real index named `name` with no backup rotation,
    // nothing at all, a sealed array that opens under `key_` but is no index, or an index sealed
    // under another key.
    void make(const fs::path& path, Gives gives, const std::string& name) {
        switch (gives) {
            case Gives::index:
                ASSERT_TRUE(write_next_index(key_.span(), index_named(name), path));
                break;
            case Gives::missing:
                break;
            case Gives::damaged:
                // The array opens under `key_` but is not an index object, so the rows expect it
                // to read as damaged.
                seal_text(path, "[1,[],[],[],[],[]]");
                break;
            case Gives::wrong_key:
                // The key filled with 1 differs from `key_`, so this file cannot be opened by the
                // load.
                ASSERT_TRUE(write_next_index(filled_key(1).span(), index_named(name), path));
                break;
        }
    }
};

TEST_P(LoadIndexTable, FollowsTheTable) {
    const LoadRow& row = GetParam();
    // The current file is written first and the backup second; nothing is saved through
    // save_index, so no rotation mixes them.
    make(current(), row.current, "current");
    make(backup(), row.backup, "backup");
    const auto loaded = load_index(folder(), key_.span());
    if (!row.reason.empty()) {
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind(), SafeError::Kind::Unreadable);
        // Calling rfind with position 0 matches only at the start, so this checks that the detail
        // begins with the row's reason.
        EXPECT_EQ(loaded.error().detail().rfind(row.reason, 0), 0u) << loaded.error().detail();
        return;
    }
    ASSERT_TRUE(loaded) << loaded.error().text();
    // An empty expected name means the load succeeds with an empty value, which is what the
    // missing-both row expects.
    if (row.loaded.empty()) {
        EXPECT_FALSE(*loaded);
    } else {
        ASSERT_TRUE(*loaded);
        EXPECT_EQ(**loaded, index_named(row.loaded));
    }
    // Loading repairs nothing.
    EXPECT_EQ(fs::exists(current()), row.current != Gives::missing);
}

// The rows show the order: a readable current file wins, a missing or damaged one falls back to
// the backup, and when that fallback fails too, the reason comes from the current file; the last
// argument names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Rows, LoadIndexTable,
    ::testing::Values(
        LoadRow{"IndexWins", Gives::index, Gives::damaged, "current"},
        LoadRow{"MissingFallsBack", Gives::missing, Gives::index, "backup"},
        LoadRow{"BothMissing", Gives::missing, Gives::missing, ""},
        LoadRow{"MissingThenDamagedBackup", Gives::missing, Gives::damaged, "", "index is damaged: "},
        LoadRow{"DamagedFallsBack", Gives::damaged, Gives::index, "backup"},
        LoadRow{"DamagedWithoutBackup", Gives::damaged, Gives::missing, "", "index is damaged: "},
        LoadRow{"BothUnreadableGivesTheIndexReason", Gives::damaged, Gives::wrong_key, "",
                "index is damaged: "}),
    [](const ::testing::TestParamInfo<LoadRow>& row) { return std::string(row.param.name); });

// The current file is under another key and the backup is damaged, so a detail without "index is
// damaged" shows that the reported reason is the current file's.
TEST_F(IndexStore, UnreadableCarriesTheIndexReasonNotTheBackupOne) {
    ASSERT_TRUE(write_next_index(filled_key(1).span(), index_named("x"), current()));
    seal_text(backup(), "[]x");
    const auto loaded = load_index(folder(), key_.span());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), SafeError::Kind::Unreadable);
    EXPECT_EQ(loaded.error().detail().find("index is damaged"), std::string::npos);
    // The full text is a fixed sentence followed by the detail.
    EXPECT_EQ(loaded.error().text(), "The Safe's data could not be read: " + loaded.error().detail());
}

}  // namespace
}  // namespace kelvaris::safe
