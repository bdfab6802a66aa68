// The recovery kit: its exact text, the reader's tolerance and refusals, and saving with
// read-back and the rule that no kit is ever saved over another.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/codec.hpp"
#include "safe/kit_text.hpp"
#include "setup_fixture.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;

// Expected refusal for a kit whose "v" is not 1. The version test expects it for both 0 and 2, so
// any version other than 1 gets this message, not only higher ones.
constexpr std::string_view kNewer = "That kit is from a newer Kelvaris.";

// Builds a kit with fixed contents so the exact JSON and text can be asserted. 106 bytes encode to
// 144 Base64 characters and 61 bytes to 84, which is what makes the JSON exactly 308 bytes long.
core::Kit fixed_kit() {
    core::Kit kit;
    kit.id = "0123456789abcdef01234567";
    std::vector<std::uint8_t> wrap(106), totp(61);
    // The cast keeps only the low byte of i * 7, so the pattern wraps (i = 40 gives 280, stored as
    // 24).
    for (std::size_t i = 0; i < wrap.size(); ++i) wrap[i] = static_cast<std::uint8_t>(i * 7);
    // 255 - i stays within 195..255 for the 61 indices, so nothing wraps here.
    for (std::size_t i = 0; i < totp.size(); ++i) totp[i] = static_cast<std::uint8_t>(255 - i);
    kit.wrap = codec::base64_encode(wrap);
    kit.totp = codec::base64_encode(totp);
    kit.created = 1773500400;  // 14 March 2026, 15:00 UTC
    return kit;
}

// Splits only on CRLF, so a lone LF stays inside a line. A trailing CRLF adds no empty last line,
// because the loop stops once the text is used up: "a\r\nb\r\n" gives {"a", "b"}.
std::vector<std::string> split_crlf(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find("\r\n");
        if (end == std::string_view::npos) {
            lines.emplace_back(text);  // a last line without its CRLF
            break;
        }
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 2);
    }
    return lines;
}

// A kit around any JSON, for the reader's refusals.
std::string kit_around(std::string_view json) {
    // Puts the whole Base64 on one line with no header and no 64-character wrapping. The reader
    // therefore has to accept a bare marker block, and any bytes (even non-JSON or NUL) can be
    // placed in it.
    return "-----BEGIN KELVARIS SAFE KIT-----\r\n" +
           codec::base64_encode({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}) +
           "\r\n-----END KELVARIS SAFE KIT-----\r\n";
}

TEST(SafeKitText, IsTheKitLineByLineWithCrlfAndBase64InLinesOf64) {
    const core::Kit kit = fixed_kit();
    const std::string json(kit_json(kit).view());
    // The 308 is "{"v":1," (7) + id field (32) + wrap field (154) + totp field (94) + "created"
    // field (21). The 41-character prefix covers the first 39 of these plus the '"w' that opens
    // the wrap key.
    EXPECT_EQ(json.size(), 308u);
    EXPECT_EQ(json.substr(0, 41), R"({"v":1,"id":"0123456789abcdef01234567","w)");
    EXPECT_TRUE(json.ends_with(R"(","created":1773500400})"));

    const std::string text(safe_kit_text(kit, "Safe AB2C").view());
    ASSERT_TRUE(text.ends_with("\r\n"));
    // The first line feed must be the second half of a CRLF; split_crlf alone would not notice
    // bare LFs.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
    const auto lines = split_crlf(text);
    const std::vector<std::string> head = {
        "Kelvaris Safe recovery kit",
        "==========================",
        "",
        "Safe ID:  0123456789abcdef01234567",
        "Created:  14 March 2026, 15:00 UTC",
        "Entry:    \"Safe AB2C\" (Kelvaris), the authenticator entry that goes with this kit",
        "",
        "This file alone does NOT open your Safe. Recovery needs three things:",
        "  1. this file,",
        "  2. the 24-character recovery code you wrote down at setup (it is NOT in this file),",
        "  3. a current code from the \"Safe AB2C\" entry (Kelvaris) in your authenticator app.",
        "",
        "Keep this file and the code in DIFFERENT places, offline. Together they can open the",
        "Safe. Without the code, nobody (including Kelvaris support) can open it.",
        "",
        "-----BEGIN KELVARIS SAFE KIT-----",
    };
    // Header lines, then the Base64 lines, then the end marker. 308 JSON bytes give 412 Base64
    // characters, which is six full lines of 64 (384) and a last line of 28.
    ASSERT_EQ(lines.size(), head.size() + 7 + 1);
    for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << "line " << i + 1;
    std::string base64;
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(lines[head.size() + i].size(), i < 6 ? 64u : 28u);
        base64 += lines[head.size() + i];
    }
    EXPECT_EQ(base64,
              codec::base64_encode({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}));
    EXPECT_EQ(lines.back(), "-----END KELVARIS SAFE KIT-----");
}

// Searching again from at + to.size() skips over the text just inserted. This lets a replacement
// contain `from` (as in the doubled BEGIN marker) without looping forever.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The Base64 block of a kit text cut anew into lines of `width`, each indented.
std::string rewrapped(const std::string& text, std::size_t width, std::string_view indent) {
    const auto begin = text.find("-----BEGIN");
    // The + 2 steps past the CRLF that ends the BEGIN line, so `body` is where the first Base64
    // line starts.
    const auto body = text.find("\r\n", begin) + 2;
    const auto end = text.find("-----END");
    const std::string base64 = replace_all(text.substr(body, end - body), "\r\n", "");
    std::string out = text.substr(0, body);
    for (std::size_t at = 0; at < base64.size(); at += width) {
        out += std::string(indent) + base64.substr(at, width) + "\n";
    }
    return out + text.substr(end);
}

TEST(SafeKitText, ReadsWhatWasWrittenInTheFormsAKitTakesOnItsWay) {
    const core::Kit kit = fixed_kit();
    const std::string text(safe_kit_text(kit, "Safe AB2C").view());
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"as written", text},
        {"line feeds only", replace_all(text, "\r\n", "\n")},
        {"re-wrapped at 76", rewrapped(text, 76, "")},
        {"indented with tabs and spaces", rewrapped(text, 40, "\t  ")},
        {"non-breaking spaces inside", rewrapped(text, 50, "\u00a0")},
        {"text before and after", "Forwarded message:\n> " + text + "\n-- \nsent from my phone\n"},
        {"markers alone", kit_around(std::string(kit_json(kit).view()))},
    };
    // Each transformed text must read back to exactly the original kit. So the reader has to skip
    // indents (including the two-byte UTF-8 non-breaking space), any line width, either line
    // ending, and text around the markers.
    for (const auto& c : cases) {
        const auto read = read_kit(c.text);
        ASSERT_TRUE(read) << c.name << ": " << read.error().text();
        EXPECT_EQ(*read, kit) << c.name;
    }
}

TEST(SafeKitText, RefusesWhatIsNoKitAndKitsOfAnotherVersion) {
    const core::Kit kit = fixed_kit();
    const std::string text(safe_kit_text(kit, "Safe AB2C").view());
    const std::string json(kit_json(kit).view());
    // The offset of the BEGIN marker, used below to find the first Base64 line.
    const auto body = text.find("-----BEGIN");
    // The fields after "v" of an otherwise valid kit, so the version cases differ only in their
    // "v" value.
    const std::string tail = R"(,"id":"a","wrap":"b","totp":"c","created":1})";
    const struct {
        const char* name;
        std::string text;
        std::string_view error;
    } cases[] = {
        {"empty", "", kNotAKit},
        {"no markers", "Kelvaris Safe recovery kit\r\nSafe ID:  0123\r\n", kNotAKit},
        {"no end marker", text.substr(0, text.find("-----END")), kNotAKit},
        {"end before begin", "-----END KELVARIS SAFE KIT-----\r\n" + text.substr(0, text.find("-----END")),
         kNotAKit},
        {"second begin inside",
         replace_all(text, "-----BEGIN KELVARIS SAFE KIT-----\r\n",
                     "-----BEGIN KELVARIS SAFE KIT-----\r\n-----BEGIN KELVARIS SAFE KIT-----\r\n"),
         kNotAKit},
        {"a Base64 line lost",
         text.substr(0, text.find("\r\n", body) + 2) + text.substr(text.find("\r\n", body) + 68), kNotAKit},
        {"padding not canonical", replace_all(kit_around("{}"), "e30=", "e31="), kNotAKit},
        {"not JSON", kit_around("Kelvaris"), kNotAKit},
        {"an array", kit_around("[1]"), kNotAKit},
        {"a key twice", kit_around(R"({"v":1,"v":1)" + tail.substr(0, tail.size() - 1) + "}"), kNotAKit},
        {"id missing", kit_around(R"({"v":1,"wrap":"b","totp":"c","created":1})"), kNotAKit},
        {"created missing", kit_around(R"({"v":1,"id":"a","wrap":"b","totp":"c"})"), kNotAKit},
        {"v missing", kit_around(R"({"id":"a","wrap":"b","totp":"c","created":1})"), kNotAKit},
        {"v as text", kit_around(R"({"v":"1")" + tail), kNotAKit},
        {"v negative", kit_around(R"({"v":-1)" + tail), kNotAKit},
        {"created negative", kit_around(R"({"v":1,"id":"a","wrap":"b","totp":"c","created":-1})"), kNotAKit},
        {"wrap a number", kit_around(R"({"v":1,"id":"a","wrap":5,"totp":"c","created":1})"), kNotAKit},
        {"NUL after the JSON", kit_around(std::string(R"({"v":1)" + tail) + std::string(1, '\0') + "x"),
         kNotAKit},
        {"v 0", kit_around(R"({"v":0)" + tail), kNewer},
        {"v 2", kit_around(R"({"v":2)" + tail), kNewer},
    };
    // Every malformed input must give exactly the expected message. Structural faults all share
    // kNotAKit; only the version cases get kNewer.
    for (const auto& c : cases) {
        const auto read = read_kit(c.text);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error(), SafeError::message(std::string(c.error))) << c.name;
    }
    // Keys it does not know are ignored.
    const auto extra = read_kit(kit_around(R"({"v":1,"later":[1,{"x":2}])" + tail));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->id, "a");
    EXPECT_EQ(extra->created, 1u);
}

// ---- saving ------------------------------------------------------------------------------------

class SafeKitSaveTest : public SafeSetupTest {
  protected:
    // Every file the tests save goes into the fixture's own directory.
    fs::path file(std::string_view name) const { return dir_ / std::string(name); }
    // Saves the fixture's current kit with the fixture's clock time.
    SafeResult<void> save(const fs::path& path) { return write_recovery_kit(*core_, path, now()); }
    // What the file holds, read as a kit.
    core::Kit kit_in(const fs::path& path) const {
        // On a failed read, the EXPECT records the failure and an empty Kit is returned, so the
        // caller's comparison also fails instead of dereferencing an error.
        const auto read = read_kit(testing::read_file(path));
        EXPECT_TRUE(read);
        return read ? *read : core::Kit{};
    }
};

TEST_F(SafeKitSaveTest, SavesTheSealedKitAndMarksItSavedAgainAndAgain) {
    const core::Kit kit = begin_sealed();
    const fs::path path = file("kit.txt");
    ASSERT_TRUE(save(path));
    EXPECT_TRUE(kit_saved());
    EXPECT_EQ(kit_in(path), kit);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits, leaving the permissions, which must be read and
    // write for the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The same kit again over itself.
    ASSERT_TRUE(save(path));
    EXPECT_TRUE(kit_saved());
}

TEST_F(SafeKitSaveTest, ASecondSealsKitGoesOverTheFirstsFile) {
    begin_sealed();
    const fs::path path = file("kit.txt");
    ASSERT_TRUE(save(path));
    // A new seal at a later time than now() gives a different kit, and the saved mark is cleared
    // until that kit is written.
    const core::Kit second = seal_again(now() / 1000 + 60);
    EXPECT_FALSE(kit_saved());
    // The file still holds the first seal's kit, yet the save goes through and replaces it.
    ASSERT_TRUE(save(path));
    EXPECT_EQ(kit_in(path), second);
    EXPECT_TRUE(kit_saved());
}

TEST_F(SafeKitSaveTest, NeverSavesOverAKitThisSetupDidNotMake) {
    const auto other_text = [](const core::Kit& kit) {
        return std::string(safe_kit_text(kit, "Safe ZZZZ").view());
    };
    const struct {
        const char* name;
        bool reset;
        bool same_id;
        std::string_view start;
        std::string_view end;
    } cases[] = {
        {"another Safe", false, false,
         "\u201cmine.txt\u201d is the recovery kit of another Safe (made 2 January 2024, ",
         "), the only way back into that one: Kelvaris never saves a kit over another. Save this kit under "
         "another "
         "name."},
        {"an earlier kit after a recovery", true, true,
         "\u201cmine.txt\u201d is an earlier recovery kit of this Safe (made 2 January 2024, ",
         "). Until \u201cOpen my Safe\u201d has finished, the kit you recovered with is the only one that "
         "opens the "
         "Safe, so Kelvaris never saves a kit over an earlier one: save the new one under another name. Once "
         "the "
         "recovery is done, the old kit no longer opens anything."},
        {"another kit of this new Safe", false, true,
         "\u201cmine.txt\u201d is another recovery kit of this Safe (made 2 January 2024, ",
         "), and Kelvaris never saves a kit over another. Save this kit under another name."},
    };
    // The refusal text depends on whether the file's kit has this Safe's id and whether the setup
    // began as a reset. Only the start and end are checked, so the part between them is not
    // compared.
    for (const auto& c : cases) {
        const core::Kit kit = begin_sealed(c.reset);
        // same_id picks between this Safe's id and a random one for the kit placed in the file.
        const core::Kit there = some_kit(c.same_id ? kit.id : crypto::random_hex(12), 1704200000);
        const fs::path path = file("mine.txt");
        testing::write_file(path, other_text(there));
        const auto saved = save(path);
        ASSERT_FALSE(saved) << c.name;
        const std::string text = saved.error().text();
        EXPECT_TRUE(text.starts_with(c.start)) << c.name << ": " << text;
        EXPECT_TRUE(text.ends_with(c.end)) << c.name << ": " << text;
        // The refused save must leave the file byte for byte as it was, and the kit must stay
        // unsaved.
        EXPECT_EQ(testing::read_file(path), other_text(there)) << c.name;
        EXPECT_FALSE(kit_saved()) << c.name;
    }
}

// Any destination that cannot be read as a kit is simply written over. That covers a missing file,
// one a byte over kMaxKitFileBytes, one starting with an invalid UTF-8 byte, and plain text.
TEST_F(SafeKitSaveTest, WritesOverWhatIsNoKitToCheck) {
    const core::Kit mine = begin_sealed();
    const std::string other(safe_kit_text(some_kit(crypto::random_hex(12), 1704200000), "Safe ZZZZ").view());
    std::string large = other;
    large.resize(kMaxKitFileBytes + 1, ' ');
    std::string not_text = other;
    not_text[0] = '\xff';
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"absent", ""},
        {"65,537 bytes", large},
        {"not UTF-8", not_text},
        {"plain text", "shopping list\n"},
    };
    for (const auto& c : cases) {
        const fs::path path = file(std::string(c.name) + ".txt");
        // The "absent" case writes nothing, so the save creates the file.
        if (!c.content.empty()) testing::write_file(path, c.content);
        ASSERT_TRUE(save(path)) << c.name;
        EXPECT_EQ(kit_in(path), mine) << c.name;
    }
    // A link in the destination's place is replaced itself; the kit it points at is untouched.
    const fs::path target = file("theirs.txt");
    testing::write_file(target, other);
    const fs::path link = file("link.txt");
    // The symlink points at another Safe's kit. Saving replaces the link itself with a regular
    // file and leaves the target's contents unchanged.
    fs::create_symlink(target, link);
    ASSERT_TRUE(save(link));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(kit_in(link), mine);
    EXPECT_EQ(testing::read_file(target), other);
}

TEST_F(SafeKitSaveTest, RefusesWithoutASealedSetupOrWhileFinishing) {
    const fs::path path = file("kit.txt");
    // Without any setup, the error is the setup-gone message.
    EXPECT_EQ(save(path).error(), SafeError::message(std::string(kSetupGoneText)));
    begin(make_setup());
    // A setup that has begun but is not sealed gives not_set_up.
    EXPECT_EQ(save(path).error(), SafeError::not_set_up());
    begin_sealed();
    // Once the setup is sealed, setting the finishing state makes the save refuse with the
    // finishing message.
    with_inner([](core::SafeInner& inner) { inner.finishing = core::Finishing::setup; });
    EXPECT_EQ(save(path).error(), SafeError::message(std::string(kFinishingText)));
    // None of the three refusals created the file.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SafeKitSaveTest, AFailedWriteLeavesTheKitUnsaved) {
    begin_sealed();
    testing::write_file(dir_ / "a file", "x");
    // A path under a regular file cannot be created, so the write itself fails. It must fail as a
    // Message error and leave the kit unsaved.
    const auto saved = save(dir_ / "a file" / "kit.txt");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), SafeError::Kind::Message);
    EXPECT_FALSE(kit_saved());
}

TEST(SafeFilesPresent, CountsTheStoresFilesButNotTheHeaderOrThrottle) {
    testing::TempDir dir;
    const fs::path folder = dir / "Kelvaris Safe";
    fs::create_directories(folder);
    testing::write_file(folder / "safe.json", "{}");
    testing::write_file(folder / "throttle.json", "{}");
    // The header and throttle files alone do not count as Safe files.
    EXPECT_FALSE(safe_files_present(folder));
    for (const std::string_view name :
         {"index.sealed", "index.sealed.bak", "index.next.sealed", "gate.sealed"}) {
        testing::write_file(folder / name, "x");
        EXPECT_TRUE(safe_files_present(folder)) << name;
        // Each name is removed before the next one is tried, so each is shown to count on its own.
        fs::remove(folder / name);
    }
    // A dangling link named "blobs" still counts, so presence is judged by the name, not by
    // whether the target exists.
    fs::create_symlink("nowhere", folder / "blobs");
    EXPECT_TRUE(safe_files_present(folder));
}

}  // namespace
}  // namespace kelvaris::safe
