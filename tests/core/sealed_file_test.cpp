/*
 * Checks a sealed record file end to end: seal_and_write seals a byte record under a key and a
 * purpose string and writes it, and read_sealed_file returns an expected holding an optional
 * record. A missing file reads as an empty optional rather than an error. Failed authentication
 * and short files give descriptive text, and system failures give the system's own message. Write
 * failures come back as an error code.
 */
#include "core/sealed_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::core {
namespace {

using testing::bytes_of;
using testing::random_key;
using testing::read_file;
using testing::write_file;

constexpr std::string_view kPurpose = "Kelvaris test v1 record";
// Matched as a substring, so a read error may carry more text around it.
constexpr std::string_view kAuthFailed = "sealed blob failed authentication (wrong key, aad or data)";

class SealedFileTest : public testing::TempDirTest {
  protected:
    const crypto::Key32 key_ = random_key();
    const std::filesystem::path file_ = dir_ / "face.sealed";
};

TEST_F(SealedFileTest, ReadsBackOnlyWithTheSameKeyAndPurpose) {
    ASSERT_TRUE(seal_and_write(file_, key_, bytes_of("the record"), kPurpose));
    // The ten bytes of "the record" plus 41 more added by sealing.
    EXPECT_EQ(read_file(file_).size(), 10u + 41u);

    auto read = read_sealed_file(file_, key_, kPurpose);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(std::string((*read)->begin(), (*read)->end()), "the record");

    // Changing only the purpose fails authentication just as a wrong key does, so the purpose
    // takes part in the seal.
    auto other_purpose = read_sealed_file(file_, key_, "Kelvaris test v1 other");
    ASSERT_FALSE(other_purpose);
    EXPECT_NE(other_purpose.error().find(kAuthFailed), std::string::npos) << other_purpose.error();

    auto other_key = read_sealed_file(file_, random_key(), kPurpose);
    ASSERT_FALSE(other_key);
    EXPECT_NE(other_key.error().find(kAuthFailed), std::string::npos) << other_key.error();
}

TEST_F(SealedFileTest, AMissingFileIsNothing) {
    auto read = read_sealed_file(file_, key_, kPurpose);
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read);
}

TEST_F(SealedFileTest, ATruncatedFileIsTooShort) {
    // Forty bytes, fewer than the 41 sealing added above, are reported as too short rather than as
    // an authentication failure.
    write_file(file_, std::string(40, 'x'));
    auto read = read_sealed_file(file_, key_, kPurpose);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("sealed blob too short"), std::string::npos) << read.error();
}

TEST_F(SealedFileTest, AnUnreadableFileGivesTheSystemText) {
    // With a folder at the file's path, the read fails with the platform's is_a_directory text,
    // passed through unchanged.
    std::filesystem::create_directory(file_);
    auto read = read_sealed_file(file_, key_, kPurpose);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), std::make_error_code(std::errc::is_a_directory).message());
}

TEST_F(SealedFileTest, ALinkIsEnteredOnlyWhenTheCallerFollowsLinks) {
    ASSERT_TRUE(seal_and_write(dir_ / "elsewhere.sealed", key_, bytes_of("the record"), kPurpose));
    std::filesystem::create_symlink(dir_ / "elsewhere.sealed", file_);

    auto followed = read_sealed_file(file_, key_, kPurpose);
    ASSERT_TRUE(followed && *followed);
    EXPECT_EQ(std::string((*followed)->begin(), (*followed)->end()), "the record");

    // By default the link is followed; with Follow::never the same read fails with the
    // too-many-link-levels text.
    auto refused = read_sealed_file(file_, key_, kPurpose, krvault::Follow::never);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
}

TEST_F(SealedFileTest, AFailedWriteIsReported) {
    write_file(dir_ / "data", "a file where the folder should be");
    // The parent is a regular file, so creating the sealed file fails with not_a_directory.
    auto written = seal_and_write(dir_ / "data" / "face.sealed", key_, bytes_of("x"), kPurpose);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace kelvaris::core
