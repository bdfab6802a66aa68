/*
 * Tests the intruder record helpers directly, with no commands in between. Pure checks come first:
 * whether a file name counts as unseen, the photo check, record JSON parsing, how a new record is
 * built, and how an id maps to a file. IntruderFilesTest then works on a temporary data folder.
 * There each record is sealed with the fixture's key under the purpose string, so reading it back
 * needs both. The tests also cover pruning to fifty, newest-first ordering, skipping whatever
 * cannot be opened as a record, and counting unseen entries by name alone.
 */
#include "unlock/intruders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "core/sealed_file.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {
namespace {

namespace fs = std::filesystem;
using testing::random_key;

// The last-look time. A name counts as unseen only if its first 13 characters read as a later
// time.
constexpr std::uint64_t kSeenAt = 1'700'000'000'000;
// The purpose string is part of the record files' format.
constexpr std::string_view kPurpose = "kelvaris-intruder-v1";

// A picture of `size` bytes that starts like a JPEG.
std::vector<std::uint8_t> jpeg_of(std::size_t size, std::uint8_t fill = 7) {
    // The guards keep sizes 0 and 1 in range. Size 0 yields an empty vector.
    std::vector<std::uint8_t> bytes(size, fill);
    if (size > 0) bytes[0] = 0xFF;
    if (size > 1) bytes[1] = 0xD8;
    return bytes;
}

std::string base64_jpeg(std::size_t size, std::uint8_t fill = 7) {
    return codec::base64_encode(jpeg_of(size, fill));
}

// Examples: "1700000000001-..." is 1 ms after kSeenAt and counts, while the equal name does not.
// "+999999999999" reads as 999999999999, which is earlier. A name that is not valid UTF-8 never
// counts, even with a good prefix.
TEST(IntruderNames, CountOnlyWhenTheirFirstThirteenCharactersAreATimeAfterTheLastLook) {
    struct Case {
        std::string name;
        bool counts;
    };
    const Case cases[] = {
        {"1700000000001-0badcafe.sealed", true},
        {"1700000000000-0badcafe.sealed", false},  // equal to the last look
        {"1699999999999-0badcafe.sealed", false},
        {"1700000000001", true},  // exactly 13 characters
        {"9999999999999", true},
        {"170000000001", false},  // 12 characters
        {"", false},
        {"17000000000a1-0badcafe.sealed", false},  // a non-digit among the 13
        {"170000000000.1", false},
        {" 700000000001x", false},
        {"-700000000001", false},
        {"++70000000001", false},
        {"+999999999999-0badcafe.sealed", false},  // "+" and 12 digits: 999999999999, earlier
        {"1700000000001\xff", false},              // not UTF-8
        {"1700000000001-\xc3", false},             // cut off in the middle of a character
        {"1700000000001-\xc3\xa9t\xc3\xa9", true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_unseen_intruder_name(c.name, kSeenAt), c.counts) << c.name;
    // "+" and 12 digits is a number like the others.
    EXPECT_TRUE(is_unseen_intruder_name("+000000000001", 0));
    EXPECT_FALSE(is_unseen_intruder_name("+000000000001", 1));
}

// Accepts padded standard-alphabet base64 of bytes starting 0xFF 0xD8. The limit is 2097152 bytes,
// and one more byte fails. Leading and trailing ASCII and Unicode spaces are trimmed, but inner
// spaces, missing padding and leftover bits are rejected.
TEST(IntruderPhoto, TakesCanonicalBase64OfAJpegUpToTwoMebibytes) {
    const std::string small = base64_jpeg(4);
    // Exactly two mebibytes, the largest size accepted.
    const std::string largest = base64_jpeg(2097152);
    const auto image = [](const std::string& base64) { return std::string(kJpegDataPrefix) + base64; };
    struct Case {
        std::string text;
        std::string answer;  // the image, or the error
        bool accepted;
    };
    const Case cases[] = {
        {small, image(small), true},
        {" \t\r\n" + small + "\r\n ", image(small), true},
        {"\xe2\x80\x83" + small + "\xe3\x80\x80", image(small), true},  // em space, ideographic space
        {largest, image(largest), true},
        {base64_jpeg(2097153), "not a JPEG (or too large)", false},
        {codec::base64_encode(std::vector<std::uint8_t>{0xFF, 0xD9, 0, 0}), "not a JPEG (or too large)",
         false},
        {codec::base64_encode(std::vector<std::uint8_t>{0xFF, 0xD8, 0}), "not a JPEG (or too large)", false},
        {"", "not a JPEG (or too large)", false},
        {small.substr(0, small.size() - 2), "not base64", false},  // padding dropped
        {small + "=", "not base64", false},
        {"/9j/Bx==", "not base64", false},  // bits left over after the last byte
        {small.substr(0, 4) + " " + small.substr(4), "not base64", false},
        {"/9j_Bw==", "not base64", false},  // the URL alphabet
        {"\xff/9j/Bw==", "not base64", false},
    };
    for (const Case& c : cases) {
        // On success it returns the image with its data prefix. On failure it returns one of the
        // two error texts.
        const auto checked = check_intruder_photo(c.text);
        ASSERT_EQ(checked.has_value(), c.accepted) << c.text.substr(0, 40);
        EXPECT_EQ(c.accepted ? *checked : checked.error(), c.answer) << c.text.substr(0, 40);
    }
}

// All five keys are required, each of its type: `at` must be a non-negative integer and the rest
// strings. A duplicate key fails, and extra keys are ignored.
TEST(IntruderRecordText, NeedsAllFiveKeysOfTheirTypesAndIgnoresOthers) {
    const IntruderRecord expected{"1700000000001-0badcafe", 1700000000001, "pin", "app:Mail", ""};
    struct Case {
        std::string json;
        bool parses;
    };
    const Case cases[] = {
        {R"({"id":"1700000000001-0badcafe","at":1700000000001,"method":"pin","context":"app:Mail","image":""})",
         true},
        {R"({"image":"","context":"app:Mail","method":"pin","at":1700000000001,"id":"1700000000001-0badcafe"})",
         true},
        {R"({"id":"1700000000001-0badcafe","at":1700000000001,"method":"pin","context":"app:Mail","image":"","extra":[1]})",
         true},
        {R"({"at":1700000000001,"method":"pin","context":"app:Mail","image":""})", false},
        {R"({"id":"1700000000001-0badcafe","method":"pin","context":"app:Mail","image":""})", false},
        {R"({"id":"1700000000001-0badcafe","at":1700000000001,"context":"app:Mail","image":""})", false},
        {R"({"id":"1700000000001-0badcafe","at":1700000000001,"method":"pin","image":""})", false},
        {R"({"id":"1700000000001-0badcafe","at":1700000000001,"method":"pin","context":"app:Mail"})", false},
        {R"({"id":"1700000000001-0badcafe","at":-1,"method":"pin","context":"app:Mail","image":""})", false},
        {R"({"id":"1700000000001-0badcafe","at":1.5,"method":"pin","context":"app:Mail","image":""})", false},
        {R"({"id":"1700000000001-0badcafe","at":"1700000000001","method":"pin","context":"app:Mail","image":""})",
         false},
        {R"({"id":7,"at":1700000000001,"method":"pin","context":"app:Mail","image":""})", false},
        {R"({"id":"1700000000001-0badcafe","at":1700000000001,"method":"pin","context":"app:Mail","image":null})",
         false},
        {R"({"id":"x","id":"1700000000001-0badcafe","at":1700000000001,"method":"pin","context":"app:Mail","image":""})",
         false},
        {R"([])", false},
        {R"({"id":"1700000000001-0badcafe")", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const auto record = parse_intruder_record(c.json);
        EXPECT_EQ(record.has_value(), c.parses) << c.json;
        if (record && c.parses) {
            EXPECT_EQ(*record, expected) << c.json;
        }
    }
}

// The id is the time zero-padded to 13 digits, then "-" and 8 lowercase hex characters, 22 in all.
// Two records made at the same time get different ids.
TEST(NewIntruderRecord, NamesItselfByTheTimeAndCutsItsTextsInCharacters) {
    const auto early = new_intruder_record(42, "pin", "main", "");
    EXPECT_EQ(early.id.substr(0, 14), "0000000000042-");
    EXPECT_EQ(early.id.size(), 22u);
    EXPECT_EQ(early.id.find_first_not_of("0123456789abcdef", 14), std::string::npos) << early.id;
    EXPECT_EQ(early.at, 42u);
    EXPECT_NE(new_intruder_record(42, "pin", "main", "").id, early.id);

    const std::string e_acute = "\xc3\xa9";
    std::string long_method;
    for (int i = 0; i < 40; ++i) long_method += e_acute;
    // Forty two-byte characters cut to 32 whole characters (64 bytes). "app:" plus 200 x's is cut
    // to 128 characters. The image is left uncut.
    const auto cut =
        new_intruder_record(kSeenAt, long_method, "app:" + std::string(200, 'x'), "data:image/jpeg;base64,");
    EXPECT_EQ(cut.id.substr(0, 13), "1700000000000");
    EXPECT_EQ(cut.method.size(), 32u * e_acute.size());
    EXPECT_EQ(cut.context, "app:" + std::string(124, 'x'));
    EXPECT_EQ(cut.image, "data:image/jpeg;base64,");
}

// Maps an id to a ".sealed" file in "intruders". Ids that are empty, contain a separator, dot,
// backslash, space or newline, or are a path get no file.
TEST(IntruderRecordFile, OnlyPlainIdsNameAFileInTheFolder) {
    const fs::path data = "/data";
    EXPECT_EQ(intruder_record_file(data, "1700000000001-0badcafe"),
              fs::path("/data/intruders/1700000000001-0badcafe.sealed"));
    for (const char* id : {"", "../setup", "..", "a/b", "/etc/passwd", "a.b", "a\\b", "ab\n", "a b"})
        EXPECT_FALSE(intruder_record_file(data, id)) << id;
}

class IntruderFilesTest : public testing::TempDirTest {
  protected:
    fs::path data() const { return dir_ / "data"; }
    fs::path folder() const { return data() / "intruders"; }
    // Saves with the "main" context and an empty image, expecting success.
    IntruderRecord save(std::uint64_t at, std::string method = "pin") {
        auto record = new_intruder_record(at, method, "main", "");
        EXPECT_TRUE(save_intruder_record(data(), key_, record));
        return record;
    }
    // Names in list_intruder_files order, which the pruning case shows is oldest first.
    std::vector<std::string> file_names() const {
        std::vector<std::string> names;
        for (const auto& file : list_intruder_files(folder())) names.push_back(file.filename().string());
        return names;
    }
    const crypto::Key32 key_ = random_key();
};

// Saving a 51st record deletes the oldest file, leaving saved[1] to saved[50].
TEST_F(IntruderFilesTest, TheFiftyFirstRecordTakesTheOldestsPlace) {
    std::vector<IntruderRecord> saved;
    for (std::uint64_t i = 0; i < 51; ++i) saved.push_back(save(kSeenAt + i * 1000));
    const auto names = file_names();
    ASSERT_EQ(names.size(), 50u);
    EXPECT_EQ(names.front(), saved[1].id + ".sealed");
    EXPECT_EQ(names.back(), saved[50].id + ".sealed");
    EXPECT_FALSE(fs::exists(folder() / (saved[0].id + ".sealed")));
}

// Sixty files are written straight through seal_and_write, bypassing pruning, so all sixty list.
// The next save keeps itself (+100) and the 49 newest, +59 down to +11, which makes +11 the last.
TEST_F(IntruderFilesTest, SixtyFilesAreAllListedUntilTheNextSaveCutsThemToFifty) {
    // Put there by hand (or by an older build): the list reads what is there.
    for (std::uint64_t i = 0; i < 60; ++i) {
        const auto record = new_intruder_record(kSeenAt + i, "pin", "main", "");
        const std::string json = intruder_record_json(record).dump();
        ASSERT_TRUE(
            core::seal_and_write(folder() / (record.id + ".sealed"), key_, crypto::as_bytes(json), kPurpose));
    }
    EXPECT_EQ(read_intruder_records(data(), key_).size(), 60u);
    const auto newest = save(kSeenAt + 100);
    const auto records = read_intruder_records(data(), key_);
    ASSERT_EQ(records.size(), 50u);
    EXPECT_EQ(records.front(), newest);
    EXPECT_EQ(records.back().at, kSeenAt + 11);
}

// Everything planted here is skipped and only the two real records list. That covers damaged
// bytes, another key, half a record, another purpose, a folder, a symlink, a FIFO and a
// non-".sealed" file. The FIFO would block a plain open.
TEST_F(IntruderFilesTest, TheListSkipsWhatIsNotARecordOfThisKeyWithoutFollowingOrWaiting) {
    const auto older = save(kSeenAt + 1);
    const auto newer = save(kSeenAt + 2);
    const auto elsewhere = new_intruder_record(kSeenAt + 3, "pin", "main", "");
    ASSERT_TRUE(save_intruder_record(dir_ / "other", key_, elsewhere));

    testing::write_file(folder() / "1700000000010-damaged0.sealed",
                        "not sealed at all, but long enough to be");
    auto foreign = new_intruder_record(kSeenAt + 11, "pin", "main", "");
    ASSERT_TRUE(save_intruder_record(data(), random_key(), foreign));
    const std::string half = R"({"id":"1700000000012-00000000","at":1700000000012})";
    ASSERT_TRUE(core::seal_and_write(folder() / "1700000000012-00000000.sealed", key_, crypto::as_bytes(half),
                                     kPurpose));
    const std::string other_purpose =
        intruder_record_json(new_intruder_record(kSeenAt + 13, "pin", "main", "")).dump();
    ASSERT_TRUE(core::seal_and_write(folder() / "1700000000013-00000000.sealed", key_,
                                     crypto::as_bytes(other_purpose), "kelvaris-face-tmpl-v1"));
    fs::create_directory(folder() / "1700000000014-folder00.sealed");
    fs::create_symlink(dir_ / "other" / "intruders" / (elsewhere.id + ".sealed"),
                       folder() / "1700000000015-link0000.sealed");
    ASSERT_EQ(::mkfifo((folder() / "1700000000016-fifo0000.sealed").c_str(), 0600), 0);
    testing::write_file(folder() / "1700000000017-notes000.txt", "not a record file");

    EXPECT_EQ(read_intruder_records(data(), key_), (std::vector<IntruderRecord>{newer, older}));
}

// Ordered by each record's `at`, not by its name: +9, +5, +5, then +1. Equal times keep the file
// name order, so "aaaaaaaa" comes before "bbbbbbbb".
TEST_F(IntruderFilesTest, NewestFirstAndEqualTimesKeepTheFilesOrder) {
    const IntruderRecord records[] = {
        {"1700000000005-bbbbbbbb", kSeenAt + 5, "pin", "main", ""},
        {"1700000000005-aaaaaaaa", kSeenAt + 5, "face", "wake", ""},
        {"1700000000009-00000000", kSeenAt + 1, "recovery", "quit",
         ""},  // a time that disagrees with its name
        {"1700000000001-00000000", kSeenAt + 9, "pin", "pause", ""},
    };
    for (const auto& record : records) ASSERT_TRUE(save_intruder_record(data(), key_, record));
    EXPECT_EQ(read_intruder_records(data(), key_),
              (std::vector<IntruderRecord>{records[3], records[1], records[0], records[2]}));
}

// Each bad id is refused with the same error, and no file is written.
TEST_F(IntruderFilesTest, ARecordWithAnIdThatIsNoFileNameIsNotWritten) {
    for (const char* id : {"../setup", "", "a/b"}) {
        const auto saved = save_intruder_record(data(), key_, IntruderRecord{id, 1, "pin", "main", ""});
        ASSERT_FALSE(saved) << id;
        EXPECT_EQ(saved.error(), "bad intruder record id");
    }
    EXPECT_FALSE(fs::exists(data() / "setup.sealed"));
    EXPECT_TRUE(list_intruder_files(folder()).empty());
}

// Counting reads names only. The +1 record, the +2 folder and the +3 text file give 3, and the
// record at kSeenAt is not counted. When "intruders" is a file, the count is 0.
TEST_F(IntruderFilesTest, UnseenCountsEveryEntryByItsNameAndNothingWithoutTheFolder) {
    EXPECT_EQ(unseen_intruder_count(data(), kSeenAt), 0u);
    save(kSeenAt + 1);
    save(kSeenAt);
    fs::create_directory(folder() / "1700000000002-folder");
    testing::write_file(folder() / "1700000000003.txt", "x");
    EXPECT_EQ(unseen_intruder_count(data(), kSeenAt), 3u);
    fs::remove_all(folder());
    testing::write_file(folder(), "not a folder");
    EXPECT_EQ(unseen_intruder_count(data(), 0), 0u);
}

}  // namespace
}  // namespace kelvaris::unlock
