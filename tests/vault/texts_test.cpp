/*
 * Tests the vault's user-facing texts. Messages for items that were not locked are built, and
 * refusal_reason takes the bare reason back out of them. Library error codes map to words or fall
 * back to the library's message, and file failures become records named relative to the chosen
 * folder. The tests also cover summaries of failed files, image and Photos library name checks,
 * and recovery kit texts. Text events go to every page, with bytes that are not UTF-8 replaced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_core.hpp"
#include "vault/locking.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;

TEST(VaultTexts, NotLockedMessageNamesTheFileOrTheWholePath) {
    struct Case {
        fs::path path;
        std::string expected;
    };
    // When the path has no file name (root, a trailing slash or an empty path), the message quotes
    // the whole path instead.
    const std::vector<Case> cases{
        {"/home/user/report.docx", "“report.docx” was not locked: why"},
        {"/", "“/” was not locked: why"},
        {"photos/", "“photos/” was not locked: why"},
        {"", "“” was not locked: why"},
    };
    for (const auto& c : cases) EXPECT_EQ(not_locked_message(c.path, "why"), c.expected) << c.path;
}

TEST(VaultTexts, DisplayNameIsTheFileNameElseThePath) {
    EXPECT_EQ(item_display_name("/home/user/a b.txt"), "a b.txt");
    EXPECT_EQ(item_display_name("/"), "/");
    // Bytes that are not UTF-8 still give text.
    EXPECT_EQ(item_display_name(fs::path("/tmp/x\xff")), "x\xEF\xBF\xBD");
}

TEST(VaultTexts, RefusalReasonTakesTheBareReasonOutOfEachForm) {
    struct Case {
        std::string message;
        std::string reason;
    };
    // Only two forms are stripped: a quoted name followed by "was not …: ", and "In “…”, ". Text
    // without a full marker comes back whole, as in "“odd” text" and "In Docs, nothing".
    const std::vector<Case> cases{
        {"“a.txt” was not locked: it is not there any more", "it is not there any more"},
        {"“a.txt” was not added: it is damaged, or was changed outside Kelvaris",
         "it is damaged, or was changed outside Kelvaris"},
        {"In “Docs”, 2 files could not be locked: x", "2 files could not be locked: x"},
        // The first marker found ends the name, whatever follows.
        {"“a” was not locked: b” was not locked: c", "b” was not locked: c"},
        {"Kelvaris could not save its vault list: disk full",
         "Kelvaris could not save its vault list: disk full"},
        {"“odd” text", "“odd” text"},
        {"In Docs, nothing", "In Docs, nothing"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_reason(c.message), c.reason) << c.message;
    // Every wrapping of a reason gives that reason back.
    for (const std::string reason : {"a", "it is read-only. Turn off read-only, then try again", ""}) {
        EXPECT_EQ(refusal_reason(not_locked_message("/x/y.txt", reason)), reason);
        EXPECT_EQ(refusal_reason(not_locked_message("/", reason)), reason);
    }
}

TEST(VaultTexts, FifteenLibraryCodesHaveWords) {
    int with_text = 0;
    // Walks every ErrorKind by index up to kErrorKindCount, turns each into its library code, and
    // counts the codes that have words.
    for (int i = 0; i < krvault::kErrorKindCount; ++i) {
        if (vault_error_text(krvault::code(static_cast<krvault::ErrorKind>(i)))) ++with_text;
    }
    EXPECT_EQ(with_text, 15);
    EXPECT_EQ(vault_error_text("in_use"), "another app has it open. Close it there, then try again");
    EXPECT_EQ(vault_error_text("wrong_key"),
              "it was locked by another Kelvaris (a different vault key), so this one cannot open it");
    // Some library codes have no words, such as io, out_of_range and too_large. The lookup is case
    // sensitive, so "IN_USE" misses.
    for (const char* code : {"wrong_secret", "empty_secret", "invalid_recovery_key", "invalid_pin", "io",
                             "out_of_range", "too_large", "", "IN_USE"}) {
        EXPECT_FALSE(vault_error_text(code)) << code;
    }
}

TEST(VaultTexts, ErrorReasonUsesTheWordsElseTheLibraryMessage) {
    using krvault::ErrorKind;
    using krvault::VaultError;
    EXPECT_EQ(error_reason(VaultError::at(ErrorKind::not_found, "/a/b")), "it is not there any more");
    // An I/O error gives the system's words alone, without the path.
    EXPECT_EQ(error_reason(VaultError::io("/a/b: c", "No space left on device")), "No space left on device");
    // too_large has no words, so the error's own message is used.
    EXPECT_EQ(error_reason(VaultError::too_large(5)), VaultError::too_large(5).message());
    EXPECT_EQ(error_reason(VaultError(ErrorKind::out_of_range)), "read past the end of the locked file");
}

TEST(VaultTexts, FailuresBecomeRecordsRelativeToTheFolder) {
    const std::vector<krvault::FileFailure> failures{
        {"/home/u/Docs/a.txt", "in_use", "the file is in use by another program: /home/u/Docs/a.txt"},
        {"/home/u/Docs/sub/deeper/b.txt", "io", "I/O error on /home/u/Docs/sub/deeper/b.txt: bad"},
        {"/elsewhere/c.txt", "permission_denied", "permission denied"},
        {"/home/u/Docs", "not_found", "not found"},
        {"/home/u/Docs2/d.txt", "too_large", "too large"},
    };
    // The folder is spelled plainly, with a trailing slash, and with "./", and all three give the
    // same records.
    for (const fs::path folder : {"/home/u/Docs", "/home/u/Docs/", "/home/u/./Docs"}) {
        const auto records = failures_to_not_locked(failures, folder);
        // Files under the folder become relative paths. The folder itself, a file elsewhere, and
        // the sibling "Docs2" that merely shares the prefix keep their full paths. io and
        // too_large keep the failure's own message, while the other codes get words.
        const std::vector<core::NotLocked> expected{
            {"a.txt", "another app has it open. Close it there, then try again"},
            {"sub/deeper/b.txt", "I/O error on /home/u/Docs/sub/deeper/b.txt: bad"},
            {"/elsewhere/c.txt", "Kelvaris is not allowed to change it"},
            {"/home/u/Docs", "it is not there any more"},
            {"/home/u/Docs2/d.txt", "too large"},
        };
        EXPECT_EQ(records, expected) << folder;
    }
}

TEST(VaultTexts, LinesAndSummaries) {
    EXPECT_EQ(not_locked_lines({{"a.txt", "why a"}, {"sub/b.txt", "why b"}}),
              (std::vector<std::string>{"“a.txt” (why a)", "“sub/b.txt” (why b)"}));
    struct Case {
        std::vector<std::string> lines;
        std::string expected;
    };
    // Up to three lines are listed, joined by "; ", and the rest are counted as "and N more". Five
    // lines give L1; L2; L3; and 2 more. "file" is singular only for a count of 1, and an empty
    // list still yields the lead-in.
    const std::vector<Case> cases{
        {{"“a” (x)"}, "1 file could not be locked: “a” (x)"},
        {{"L1", "L2"}, "2 files could not be locked: L1; L2"},
        {{"L1", "L2", "L3"}, "3 files could not be locked: L1; L2; L3"},
        {{"L1", "L2", "L3", "L4", "L5"}, "5 files could not be locked: L1; L2; L3; and 2 more"},
        {{}, "0 files could not be locked: "},
    };
    // The first argument is the verb put after "could not be".
    for (const auto& c : cases) EXPECT_EQ(not_locked_summary("locked", c.lines), c.expected);
    EXPECT_EQ(not_locked_summary("unlocked", {"L"}), "1 file could not be unlocked: L");
}

TEST(VaultTexts, ImageNamesByExtension) {
    // Extensions match without regard to case, and a bare ".png" counts. A later extension
    // (".krv"), a longer one (".tiffx") and a trailing space do not.
    for (const char* name : {"a.jpg", "A.JPG", "b.jpeg", "c.png", "d.gif", "e.webp", "f.bmp", "g.avif",
                             "h.heic", "i.HEIF", "j.tif", "k.tiff", "x.y.png", ".png"}) {
        EXPECT_TRUE(is_image_name(name)) << name;
    }
    for (const char* name : {"a.txt", "jpg", "ajpg", "a.jpg.krv", "a.jp", "a.tiffx", "", "a.png "}) {
        EXPECT_FALSE(is_image_name(name)) << name;
    }
}

TEST(VaultTexts, PhotosLibrary) {
    // The suffix matches without regard to case. A path inside the library and a name with no dot
    // do not count.
    EXPECT_TRUE(is_photos_library("/home/u/Pictures/Photos Library.photoslibrary"));
    EXPECT_TRUE(is_photos_library("/home/u/X.PhotosLibrary"));
    EXPECT_FALSE(is_photos_library("/home/u/X.photoslibrary/inner"));
    EXPECT_FALSE(is_photos_library("/home/u/photoslibrary"));
    EXPECT_EQ(
        photos_library_text("/home/u/P.photoslibrary"),
        "This folder holds a Photos library (P.photoslibrary), and files inside a Photos library can't be "
        "locked or moved: Photos would see them as damaged. Pick the folders next to it instead.");
    // The root has no file name, so the parentheses are empty.
    EXPECT_EQ(photos_library_text("/"),
              "This folder holds a Photos library (), and files inside a Photos library can't be "
              "locked or moved: Photos would see them as damaged. Pick the folders next to it instead.");
}

TEST(VaultTexts, KitTexts) {
    // Only each text's start and end are checked. KitKind::neither has no text.
    EXPECT_TRUE(kit_text(KitKind::vault).starts_with("it is your Kelvaris recovery kit, and locked"));
    EXPECT_TRUE(kit_text(KitKind::vault).ends_with("email it to yourself, a USB stick, or print it."));
    EXPECT_TRUE(kit_text(KitKind::safe).starts_with("it is your Kelvaris Safe recovery kit, kept readable"));
    EXPECT_TRUE(kit_text(KitKind::safe).ends_with("apart from your 24-character recovery code."));
    EXPECT_TRUE(kit_text(KitKind::neither).empty());
}

TEST(VaultTexts, TextEventsGoToEveryPage) {
    // This test builds its own fake services, temp dir and core instead of using a fixture.
    testing::FakeServices fakes;
    testing::TempDir dir;
    auto core = testing::make_fake_core(fakes, dir);
    emit_text_event(*core, "vault://error", "“a” was not locked: b");
    emit_text_event(*core, "vault://error", std::string("bad \xff byte"));
    const auto events = fakes.shell->events();
    ASSERT_EQ(events.size(), 2u);
    // An event with no window set is the broadcast form, sent to every page.
    EXPECT_FALSE(events[0].window);
    EXPECT_EQ(events[0].event, "vault://error");
    EXPECT_EQ(events[0].payload, shell::Json("“a” was not locked: b"));
    // Bytes that are not UTF-8 never make the event fail to send.
    EXPECT_EQ(events[1].payload, shell::Json("bad \xEF\xBF\xBD byte"));
}

}  // namespace
}  // namespace kelvaris::vault
