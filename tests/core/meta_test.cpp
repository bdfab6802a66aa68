/*
 * Tests the setup record kept in setup.json. save_meta writes indented JSON with four keys, and
 * load_meta reads it strictly, returning nullopt when the file is missing, unreadable or invalid.
 * A file that exists but cannot be used is renamed to setup.json.unreadable-<number>, taking the
 * number from load_meta's second argument. The rename is reported through an optional SetAside and
 * one stderr line. The file also covers the setup-key-shown note and SetupRecord.
 */
#include "core/meta.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "support/temp_dir.hpp"

namespace kelvaris::core {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using testing::write_sparse_file;

class MetaTest : public testing::TempDirTest {};

TEST_F(MetaTest, SavesTheFileFormAndLoadsItBack) {
    // Field order follows the written keys: setupAt, recoveryCreatedAt, recoveryLastUsedAt (which
    // may be null) and intrudersSeenAt.
    const Meta fresh{1700000000123, 1700000000123, std::nullopt, 1700000000123};
    ASSERT_TRUE(save_meta(dir_.path(), fresh));
    EXPECT_EQ(read_file(dir_ / "setup.json"),
              "{\n"
              "  \"setupAt\": 1700000000123,\n"
              "  \"recoveryCreatedAt\": 1700000000123,\n"
              "  \"recoveryLastUsedAt\": null,\n"
              "  \"intrudersSeenAt\": 1700000000123\n"
              "}");
    EXPECT_EQ(load_meta(dir_.path(), 1), fresh);

    const Meta used{1, 2, 3, 4};
    ASSERT_TRUE(save_meta(dir_.path(), used));
    EXPECT_EQ(load_meta(dir_.path(), 1), used);
}

// Unknown keys are ignored and missing ones default to 0, or nullopt for the last use. Duplicate
// keys, broken JSON, non-objects, negative or fractional numbers, strings, and null where a time
// is required are all refused.
TEST_F(MetaTest, ReadsTheFileStrictly) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<Meta> expected;
    };
    const Case cases[] = {
        {"null last use",
         R"({"setupAt":5,"recoveryCreatedAt":6,"recoveryLastUsedAt":null,"intrudersSeenAt":7})",
         Meta{5, 6, std::nullopt, 7}},
        {"unknown key and missing keys", R"({"setupAt":5,"future":[1,2]})", Meta{5, 0, std::nullopt, 0}},
        {"empty object", "{}", Meta{}},
        {"duplicate key", R"({"setupAt":5,"setupAt":6})", std::nullopt},
        {"not JSON", "{\"setupAt\":", std::nullopt},
        {"not an object", "[5,6,null,7]", std::nullopt},
        {"negative", R"({"setupAt":-5})", std::nullopt},
        {"fraction", R"({"setupAt":5.5})", std::nullopt},
        {"text", R"({"setupAt":"5"})", std::nullopt},
        {"null time", R"({"setupAt":null})", std::nullopt},
        {"bad last use", R"({"recoveryLastUsedAt":"yesterday"})", std::nullopt},
    };
    for (const Case& c : cases) {
        write_file(dir_ / "setup.json", c.text);
        EXPECT_EQ(load_meta(dir_.path(), 1), c.expected) << c.name;
    }
}

// A folder named setup.json is unreadable as a file and also yields nullopt.
TEST_F(MetaTest, MissingOrUnreadableMeansNotSetUp) {
    EXPECT_EQ(load_meta(dir_.path(), 1), std::nullopt);
    fs::create_directory(dir_ / "setup.json");
    EXPECT_EQ(load_meta(dir_.path(), 1), std::nullopt);
}

// Each case gets its own temporary folder. The sparse 64 GiB file exceeds the 4 MiB limit without
// filling the disk.
TEST_F(MetaTest, AFileThatCannotBeUsedIsSetAsideNotOverwritten) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* problem;
    };
    const Case cases[] = {
        {"damaged", [](const fs::path& file) { write_file(file, R"({"setupAt":5,"setupAt":6})"); },
         "duplicate key"},
        {"oversized", [](const fs::path& file) { write_sparse_file(file, std::uint64_t{64} << 30); },
         "larger than 4 MiB"},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); }, "Is a directory"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        const fs::path file = dir / "setup.json";
        c.plant(file);
        // Records whether a file or a folder was planted, so the kept path can be checked to be
        // the same object moved aside, not a new one.
        const auto planted = fs::status(file).type();
        std::optional<SetAside> aside;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load_meta(dir.path(), 1000, &aside), std::nullopt) << c.name;
        const std::string printed = ::testing::internal::GetCapturedStderr();

        const fs::path kept = dir / "setup.json.unreadable-1000";
        EXPECT_EQ(aside, (SetAside{file, kept})) << c.name;
        EXPECT_EQ(fs::status(kept).type(), planted) << c.name;
        // The stderr line must start with "setup: ", name the problem, and say setup was counted
        // as not done.
        EXPECT_EQ(printed.rfind("setup: ", 0), 0u) << printed;
        EXPECT_NE(printed.find(c.problem), std::string::npos) << printed;
        EXPECT_NE(printed.find("counted setup as not done"), std::string::npos) << printed;

        // The next setup writes a new record beside it.
        ASSERT_TRUE(save_meta(dir.path(), Meta{7, 7, std::nullopt, 7})) << c.name;
        EXPECT_EQ(fs::status(kept).type(), planted) << c.name;
    }
}

// A missing file or a good one leaves aside empty.
TEST_F(MetaTest, AMissingOrGoodFileIsNotReported) {
    std::optional<SetAside> aside;
    EXPECT_EQ(load_meta(dir_.path(), 1, &aside), std::nullopt);
    EXPECT_FALSE(aside);
    ASSERT_TRUE(save_meta(dir_.path(), Meta{1, 2, 3, 4}));
    EXPECT_EQ(load_meta(dir_.path(), 1, &aside), (Meta{1, 2, 3, 4}));
    EXPECT_FALSE(aside);
}

// read_meta_text gives the reason text itself, prefixed with the key when one field is at fault.
TEST(MetaText, RefusesWithAReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"[1]", "expected an object"},
        {R"({"recoveryCreatedAt":-1})", "recoveryCreatedAt: expected a whole number of milliseconds"},
        {R"({"recoveryLastUsedAt":true})",
         "recoveryLastUsedAt: expected a whole number of milliseconds or null"},
    };
    for (const auto& [text, reason] : cases) {
        auto read = read_meta_text(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), reason);
    }
    EXPECT_EQ(read_meta_text(R"({"setupAt":1,"recoveryLastUsedAt":null})").value(),
              (Meta{1, 0, std::nullopt, 0}));
}

// The parent path is a file, so the save fails with the system's not-a-directory message.
TEST_F(MetaTest, AFailedSaveGivesTheErrorText) {
    write_file(dir_ / "data", "a file where the folder should be");
    auto saved = save_meta(dir_ / "data", Meta{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), std::make_error_code(std::errc::not_a_directory).message());
}

// The note holds shownAt in compact JSON. Clearing it twice is allowed, because a missing file is
// not an error.
TEST_F(MetaTest, SetupKeyShownNoteLifecycle) {
    EXPECT_EQ(earlier_setup_key_at(dir_.path()), std::nullopt);

    mark_setup_key_shown(dir_.path(), 1700000000999);
    EXPECT_EQ(read_file(dir_ / "setup-key-shown.json"), R"({"shownAt":1700000000999})");
    EXPECT_EQ(earlier_setup_key_at(dir_.path()), 1700000000999u);

    clear_setup_key_shown(dir_.path());
    EXPECT_FALSE(fs::exists(dir_ / "setup-key-shown.json"));
    EXPECT_EQ(earlier_setup_key_at(dir_.path()), std::nullopt);
    clear_setup_key_shown(dir_.path());  // a missing file is fine
}

// Only a non-negative whole shownAt counts. Extra keys are ignored, and 0 is accepted.
TEST_F(MetaTest, OnlyAWholeShownAtCounts) {
    for (const char* text :
         {R"({"shownAt":12.5})", R"({"shownAt":-3})", R"({"shownAt":"12"})", R"({})", "12", "not json"}) {
        write_file(dir_ / "setup-key-shown.json", text);
        EXPECT_EQ(earlier_setup_key_at(dir_.path()), std::nullopt) << text;
    }
    write_file(dir_ / "setup-key-shown.json", R"({"shownAt":0,"other":true})");
    EXPECT_EQ(earlier_setup_key_at(dir_.path()), 0u);
}

// A failed note write prints one "setup note: " line and leaves the blocking file untouched.
TEST_F(MetaTest, AFailedNoteWritePrintsOneLineAndChangesNothing) {
    write_file(dir_ / "data", "a file where the folder should be");
    ::testing::internal::CaptureStderr();
    mark_setup_key_shown(dir_ / "data", 5);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "setup note: " + std::make_error_code(std::errc::not_a_directory).message() + "\n");
    EXPECT_EQ(read_file(dir_ / "data"), "a file where the folder should be");
}

// is_setup_done follows whether the record currently holds a Meta, and setting nullopt clears it.
TEST(SetupState, IsDoneExactlyWhileARecordIsHeld) {
    SetupRecord record;
    EXPECT_FALSE(is_setup_done(record));
    record.set(Meta{1, 1, std::nullopt, 1});
    EXPECT_TRUE(is_setup_done(record));
    record.set(std::nullopt);
    EXPECT_FALSE(is_setup_done(record));
}

}  // namespace
}  // namespace kelvaris::core
