#include "core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::core {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::read_file;
using testing::write_file;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

class WriteAtomicTest : public testing::TempDirTest {};

TEST_F(WriteAtomicTest, ReplacesByRenameAndLeavesNoTemporaryFile) {
    const fs::path target = dir_ / "settings.json";
    write_file(target, "old content");
    // A second name for the old file shows whether it was rewritten in place or replaced.
    fs::create_hard_link(target, dir_ / "old-link");

    ASSERT_TRUE(write_atomic(target, bytes_of("new")));

    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(dir_ / "old-link"), "old content");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"old-link", "settings.json"}));
}

TEST_F(WriteAtomicTest, WritesEmptyContent) {
    const fs::path target = dir_ / "empty";
    ASSERT_TRUE(write_atomic(target, {}));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(WriteAtomicTest, CreatesMissingParentsAsPrivateFolders) {
    const fs::path target = dir_ / "data" / "deeper" / "settings.json";
    ASSERT_TRUE(write_atomic(target, bytes_of("{}")));
    EXPECT_EQ(read_file(target), "{}");
    EXPECT_EQ(mode_of(dir_ / "data"), 0700u);
    EXPECT_EQ(mode_of(dir_ / "data" / "deeper"), 0700u);
    EXPECT_EQ(names_in(dir_ / "data" / "deeper"), std::set<std::string>{"settings.json"});
}

TEST_F(WriteAtomicTest, NeverWritesThroughAPlantedTemporaryName) {
    const fs::path target = dir_ / "settings.json";
    const fs::path victim = dir_ / "victim";
    write_file(target, "old");
    write_file(victim, "precious");
    const fs::path planted = dir_ / ".settings.json.tmp-0123456789ab";
    fs::create_symlink(victim, planted);

    auto written = detail::write_atomic_as(target, bytes_of("new"), "0123456789ab");

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::file_exists);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(read_file(target), "old");
    // What was planted is not ours to remove.
    EXPECT_TRUE(fs::is_symlink(planted));
}

TEST_F(WriteAtomicTest, FailsOnAFolderTargetAndRemovesItsTemporaryFile) {
    const fs::path target = dir_ / "settings.json";
    fs::create_directory(target);
    write_file(target / "inside", "kept");

    auto written = write_atomic(target, bytes_of("new"));

    ASSERT_FALSE(written);
    EXPECT_EQ(read_file(target / "inside"), "kept");
    EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"settings.json"});
}

TEST_F(WriteAtomicTest, FailsWhenTheParentIsAFile) {
    write_file(dir_ / "data", "a file");
    auto written = write_atomic(dir_ / "data" / "settings.json", bytes_of("x"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::not_a_directory);
    EXPECT_EQ(read_file(dir_ / "data"), "a file");
}

TEST(WriteAtomic, ATargetWithoutAFileNameHasNoParent) {
    for (const char* target : {"/", "some/folder/"}) {
        auto written = write_atomic(target, bytes_of("x"));
        ASSERT_FALSE(written) << target;
        EXPECT_EQ(written.error(), FileError::no_parent_dir);
        EXPECT_EQ(written.error().message(), "no parent dir");
    }
    EXPECT_FALSE(fs::exists("some"));
}

class ReadWholeFileTest : public testing::TempDirTest {};

TEST_F(ReadWholeFileTest, ReadsMissingFoldersAndFifos) {
    write_file(dir_ / "file", std::string("a\0b", 3));
    auto content = read_whole_file(dir_ / "file");
    ASSERT_TRUE(content && *content);
    EXPECT_EQ(**content, std::string("a\0b", 3));

    auto missing = read_whole_file(dir_ / "missing");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    auto folder = read_whole_file(dir_.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), std::errc::is_a_directory);

    // A FIFO with no writer would block a plain open forever.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    auto fifo = read_whole_file(dir_ / "fifo");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error(), FileError::not_a_regular_file);
}

TEST(RandomHexId, GivesTwoLowerCaseHexDigitsPerByte) {
    EXPECT_EQ(random_hex_id(0), "");
    const std::string id = random_hex_id(16);
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(random_hex_id(16), id);
}

}  // namespace
}  // namespace kelvaris::core
