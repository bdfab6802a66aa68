// The recovery key, the kit and the restores: the kit's text and reader as pure functions, and
// the commands through the program's command table on Core over fakes.
#include "setup/recovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/codec.hpp"
#include "core/credentials.hpp"
#include "core/guard.hpp"
#include "core/meta.hpp"
#include "krvault/atomic_file.hpp"
#include "krvault/io.hpp"
#include "krvault/key.hpp"
#include "setup/kit.hpp"
#include "support/app_fixtures.hpp"
#include "support/bytes.hpp"
#include "vault/vault.hpp"

namespace kelvaris::setup {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// The least Argon2id accepts: the key derivation stays out of the way of what is tested.
constexpr crypto::Argon2Cost kCheapCost{8, 1, 1};
// A raw recovery key of 24 characters; kKeyShown is the same key in six groups of four joined by
// dashes, the form the kit and the answers show.
constexpr std::string_view kKey = "0123456789ABCDEFGHJKMNPQ";
constexpr std::string_view kKeyShown = "0123-4567-89AB-CDEF-GHJK-MNPQ";
// A second well-formed key, which opens none of the wraps made under kKey.
constexpr std::string_view kOtherKey = "ZYXWVTSRQPNMKJHGFEDCBA98";
// Six digits, the shortest PIN the PIN form accepts.
constexpr std::string_view kPin = "482916";
constexpr std::uint64_t kNow = 1'741'165'620'000;  // 5 March 2025, 09:07 UTC

// The hint the file refusals end with; the expected messages below are built from it, so the
// page's exact wording is checked.
constexpr std::string_view kHint = "Pick the \u201cKelvaris recovery kit.txt\u201d file you saved at setup.";
const std::string kCannotOpen = "That file could not be opened. " + std::string(kHint);
const std::string kNotAKit = "That file is not a Kelvaris recovery kit. " + std::string(kHint);
const std::string kNoBackup =
    "That file has no vault backup in it, so it is not a Kelvaris recovery kit. " + std::string(kHint);
const std::string kNotAKey =
    "That is not a recovery key: it has 24 letters and digits, like XXXX-XXXX-XXXX-XXXX-XXXX-XXXX.";
const std::string kDoesNotOpen = "That recovery key does not open this vault backup.";
const std::string kPinGone =
    "Kelvaris's PIN is not on this computer any more. Use your recovery key and the kit file you saved at "
    "setup.";
const std::string kPinForm = "Enter the PIN you used to unlock Kelvaris (6 digits or more).";
const std::string kWrongPin = "That PIN isn't right.";

// A failed wrap aborts the whole binary: no test can go on without the wrap it asked for.
krvault::WrappedKey wrap(const crypto::Key32& key, std::string_view secret) {
    auto wrapped = krvault::wrap_key_with_cost(key.span(), secret, kCheapCost);
    if (!wrapped) std::abort();
    return *wrapped;
}

// The kit text as a std::string, with the shown key and creation time defaulting to kKeyShown and
// kNow, which is what the commands write under the fixture's clock.
std::string kit_of(std::span<const std::uint8_t> wrapped, std::string_view shown = kKeyShown,
                   std::uint64_t now = kNow) {
    return std::string(recovery_kit_text(shown, wrapped, now).view());
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // scanned again: replacing "key):\r\n" with "key):\r\n\r\n \r\n" happens once per match
    // instead of looping.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits on CR LF only: a lone LF stays inside its line, and text after the last CR LF is left
    // out.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    // start reaches text.size() only when the text ends with CR LF; anything after the last one
    // fails here.
    EXPECT_EQ(start, text.size()) << "the last line ends with CR LF";
    return lines;
}

// ---- the kit's text ---------------------------------------------------------------------------

TEST(RecoveryKitText, ByteForByte) {
    // Patterned bytes of the wrapped-key length go in the backup line; the expected text shows
    // they are encoded as they are.
    const std::vector<std::uint8_t> blob = testing::pattern_bytes(krvault::kWrappedKeySize);
    const std::string expected =
        "Kelvaris recovery kit\r\n"
        "=====================\r\n"
        "\r\n"
        "Recovery key:  0123-4567-89AB-CDEF-GHJK-MNPQ\r\n"
        "Created:       5 March 2025, 09:07 UTC\r\n"
        "\r\n"
        "Keep this file OFFLINE (a USB stick, or print it). Anyone with this key can open\r\n"
        "everything you locked with Kelvaris. Kelvaris support can never recover it for you.\r\n"
        "\r\n"
        "Vault backup (lets the key open your files on a new laptop - keep it with the key):\r\n" +
        codec::base64_encode(blob) + "\r\n";
    // Every line, each CR LF and the CR LF after the Base64 line must match.
    EXPECT_EQ(kit_of(blob), expected);
}

TEST(RecoveryKitText, TheBackupLineIsTheWrappedKeyInBase64) {
    const auto wrapped = wrap(testing::make_key(1), kKey);
    const auto lines = lines_of(kit_of(wrapped));
    // Eleven CR LF lines: title, underline, blank, key, date, blank, two warning lines, blank,
    // heading and backup.
    ASSERT_EQ(lines.size(), 11u);
    // The underline is as long as the title.
    EXPECT_EQ(lines[0].size(), lines[1].size());
    // kWrappedKeySize is 106 bytes, and 106 = 35 × 3 + 1, so Base64 needs 36 groups of four, 144
    // characters, and the lone last byte leaves "==" as padding.
    EXPECT_EQ(lines[10].size(), 144u);
    EXPECT_TRUE(lines[10].ends_with("=="));
    const auto decoded = codec::base64_decode(lines[10]);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::vector<std::uint8_t>(wrapped.begin(), wrapped.end()), *decoded);
    // The decoded wrap begins with the four ASCII bytes "KRW1".
    EXPECT_EQ(std::string(decoded->begin(), decoded->begin() + 4), "KRW1");
}

TEST(RecoveryKitText, TheDateLineAtTheEdgesOfAYear) {
    const std::vector<std::uint8_t> blob = testing::pattern_bytes(krvault::kWrappedKeySize);
    // Each millisecond count with the exact date line it must give: a year's first millisecond,
    // its last one (shown as 23:59, so seconds and milliseconds are cut rather than rounded), and
    // a leap day.
    const struct Case {
        std::uint64_t now_ms;
        const char* line;
    } cases[] = {
        {1'704'067'200'000, "Created:       1 January 2024, 00:00 UTC"},
        {1'735'689'599'999, "Created:       31 December 2024, 23:59 UTC"},
        {1'709'164'800'000, "Created:       29 February 2024, 00:00 UTC"},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(kit_of(blob, kKeyShown, c.now_ms))[4], c.line);
}

// ---- the kit reader ---------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    // Builds the file text from the real kit and its Base64 backup line.
    std::function<std::string(const std::string& kit, const std::string& backup)> text;
    // Set when read_kit must refuse, to the problem it must give.
    std::optional<KitProblem> problem;
    std::optional<std::string> key;  // the kit key read, when it reads
};

TEST(ReadKit, TheBadInputOfAKitFile) {
    const auto wrapped = wrap(testing::make_key(1), kKey);
    const std::vector<std::uint8_t> blob(wrapped.begin(), wrapped.end());
    const std::string kit = kit_of(blob);
    const std::string backup = codec::base64_encode(blob);
    // Pads with spaces to an exact size; the reader's limit lies between 65,536 bytes, which read,
    // and 65,537, which are refused as not a kit.
    const auto padded_to = [](std::string text, std::size_t size) {
        text.append(size - text.size(), ' ');
        return text;
    };
    const std::string shown(kKeyShown);
    // LF alone and a missing last line end both read; bytes that are not UTF-8 make the file no
    // kit. Without the heading, only a file that is the Base64 alone, blank lines around it
    // allowed, reads. The backup must sit whole on a line below the heading, blank lines between
    // allowed. The first line that starts, after whitespace, with "Recovery key:" gives the key,
    // trimmed and possibly empty; the phrase inside a line does not count.
    const ReadCase cases[] = {
        {"as written, CR LF", [](auto& k, auto&) { return k; }, std::nullopt, shown},
        {"LF alone", [](auto& k, auto&) { return replace_all(k, "\r\n", "\n"); }, std::nullopt, shown},
        {"no line end after the backup", [](auto& k, auto&) { return k.substr(0, k.size() - 2); },
         std::nullopt, shown},
        {"65,536 bytes", [&](auto& k, auto&) { return padded_to(k, 65536); }, std::nullopt, shown},
        {"65,537 bytes", [&](auto& k, auto&) { return padded_to(k, 65537); }, KitProblem::not_a_kit, {}},
        {"not UTF-8",
         [](auto& k, auto&) { return replace_all(k, "OFFLINE", "OFF\xffLINE"); },
         KitProblem::not_a_kit,
         {}},
        {"a cut-off UTF-8 character", [](auto& k, auto&) { return k + "\xc3"; }, KitProblem::not_a_kit, {}},
        {"without \"Vault backup\"",
         [](auto& k, auto&) { return replace_all(k, "Vault backup", "Backup"); },
         KitProblem::no_backup,
         {}},
        {"the Base64 on the heading line",
         [](auto&, auto& b) {
             // The Base64 on the heading line does not count as the backup; the next case adds a
             // copy below the heading, and that file reads.
             return "Recovery key: " + std::string(kKeyShown) + "\nVault backup: " + b + "\n";
         },
         KitProblem::no_backup,
         {}},
        {"the Base64 on the heading line and below it",
         [](auto&, auto& b) { return "Vault backup: " + b + "\n\n  \t\n" + b + "\n"; },
         std::nullopt,
         {}},
        {"blank lines before the backup",
         [](auto& k, auto&) { return replace_all(k, "key):\r\n", "key):\r\n\r\n \r\n"); }, std::nullopt,
         shown},
        {"bad Base64",
         [](auto& k, auto& b) { return replace_all(k, b, "*" + b.substr(1)); },
         KitProblem::no_backup,
         {}},
        {"Base64 without its padding",
         [](auto&, auto& b) { return "Vault backup\n" + b.substr(0, b.size() - 2) + "\n"; },
         KitProblem::no_backup,
         {}},
        {"Base64 broken across lines",
         [](auto&, auto& b) { return "Vault backup\n" + b.substr(0, 70) + "\n" + b.substr(70) + "\n"; },
         KitProblem::no_backup,
         {}},
        {"under 32 bytes",
         [](auto&, auto&) {
             // 31 bytes decode from valid Base64 but are too short for a wrapped key.
             return "Vault backup\n" + codec::base64_encode(testing::pattern_bytes(31)) + "\n";
         },
         KitProblem::no_backup,
         {}},
        {"32 bytes",
         [](auto&, auto&) {
             // 32 bytes are refused as well: the backup must check as a whole wrapped key, not
             // merely reach a length.
             return "Vault backup\n" + codec::base64_encode(testing::pattern_bytes(32)) + "\n";
         },
         KitProblem::no_backup,
         {}},
        // A mail program or an editor that wraps at 76 columns leaves a first line that decodes.
        {"Base64 wrapped at 76 columns",
         [](auto& k, auto& b) { return replace_all(k, b, b.substr(0, 76) + "\r\n" + b.substr(76)); },
         KitProblem::no_backup,
         {}},
        {"106 bytes that are no wrapped key",
         [](auto&, auto&) {
             // The wrapped-key length filled with patterned bytes: the right size is not enough
             // when the bytes are no wrapped key.
             return "Vault backup\n" +
                    codec::base64_encode(testing::pattern_bytes(krvault::kWrappedKeySize)) + "\n";
         },
         KitProblem::no_backup,
         {}},
        {"a wrapped key and one byte more",
         [&](auto&, auto&) {
             // The real wrapped key with one zero byte appended is refused, so extra bytes are not
             // ignored.
             auto longer = blob;
             longer.push_back(0);
             return "Vault backup\n" + codec::base64_encode(longer) + "\n";
         },
         KitProblem::no_backup,
         {}},
        {"the Base64 alone", [](auto&, auto& b) { return b; }, std::nullopt, {}},
        {"the Base64 alone between blank lines",
         [](auto&, auto& b) { return "\r\n \r\n" + b + "\r\n\r\n"; },
         std::nullopt,
         {}},
        {"the heading and nothing after it",
         [](auto& k, auto& b) { return replace_all(k, b + "\r\n", ""); },
         KitProblem::no_backup,
         {}},
        {"empty", [](auto&, auto&) { return std::string(); }, KitProblem::no_backup, {}},
        {"an empty key line", [](auto& k, auto&) { return replace_all(k, kKeyShown, ""); }, std::nullopt, ""},
        {"the first key line counts", [](auto& k, auto&) { return "  Recovery key:\tAAAA-BBBB \r\n" + k; },
         std::nullopt, "AAAA-BBBB"},
        {"\"Recovery key:\" inside a line is no key line",
         [](auto& k, auto&) { return replace_all(k, "Recovery key:  ", "My Recovery key: "); },
         std::nullopt,
         {}},
    };
    for (const ReadCase& c : cases) {
        const std::string text = c.text(kit, backup);
        const auto read = read_kit(text);
        if (c.problem) {
            ASSERT_FALSE(read) << c.name;
            // When a problem is expected, the exact KitProblem must match and the rest of the case
            // is skipped.
            EXPECT_EQ(read.error(), *c.problem) << c.name;
            continue;
        }
        ASSERT_TRUE(read) << c.name;
        // Every readable case must yield the very bytes of the wrapped key, whatever surrounds
        // them.
        EXPECT_EQ(read->backup, blob) << c.name;
        // Key presence is checked first, so a missing key line and an empty one stay apart.
        ASSERT_EQ(read->key.has_value(), c.key.has_value()) << c.name;
        if (c.key) {
            EXPECT_EQ(read->key->view(), *c.key) << c.name;
        }
    }
}

TEST(KeyToTry, TheTypedKeyUnlessItIsBlank) {
    // Typed text is tried as it is unless it is all whitespace; only then does the kit's key take
    // over, and with no kit key a blank typed key gives "". A non-blank typed key keeps its
    // spaces, as " 0123 4567 " shows, and wins over the kit's even when it is only "x".
    const std::optional<crypto::SecretString> kit_key = crypto::SecretString(kKeyShown);
    const std::optional<crypto::SecretString> none;
    const struct Case {
        std::string_view typed;
        // A reference to one of the two optionals above, which outlive the table.
        const std::optional<crypto::SecretString>& kit;
        std::string_view tried;
    } cases[] = {
        {"", kit_key, kKeyShown},
        {" \t\r\n", kit_key, kKeyShown},
        {kOtherKey, kit_key, kOtherKey},
        {"x", kit_key, "x"},
        {"", none, ""},
        {"  ", none, ""},
        {" 0123 4567 ", none, " 0123 4567 "},
    };
    for (const Case& c : cases) EXPECT_EQ(key_to_try(c.typed, c.kit), c.tried) << "typed: " << c.typed;
}

// ---- the commands -----------------------------------------------------------------------------

class RecoveryTest : public testing::CommandsOnFakeCoreTest {
  public:
    using CommandsOnFakeCoreTest::core_;
    using CommandsOnFakeCoreTest::fakes_;

    // The fake clock starts at kNow, so every time the commands record, such as a key's creation
    // or a guard's wait, is counted from kNow.
    RecoveryTest() { fakes_.clock->set_now_ms(kNow); }

    shell::Resolver::Answer call(std::string command, Json args = Json::object(),
                                 std::string window = "main") {
        return testing::invoke(handler_, std::move(command), std::move(args), std::move(window));
    }
    // The answer as the page sees it: its JSON, or "error: " and the refusal.
    std::string answered(std::string command, Json args = Json::object()) {
        const auto answer = call(std::move(command), std::move(args));
        return answer ? answer->dump() : "error: " + answer.error();
    }

    fs::path data() const { return core_->data_dir; }
    fs::path wrap_file() const { return core::recovery_wrap_path(core_->data_dir); }

    // Setup done and the session unlocked with the vault key in memory.
    void set_up_unlocked() {
        // Of Meta{1000, 1000, 2000, 1000}, the second and third values are what recovery_status
        // reports as createdAt and lastUsedAt: {"createdAt":1000,"lastUsedAt":2000}.
        core_->setup.setup_meta.set(core::Meta{1000, 1000, 2000, 1000});
        // The key is put in memory and the session marked unlocked; some tests then clear one of
        // the two to see a command refuse.
        core_->unlock.vault_key.set(key_);
        core_->unlock.unlocked = true;
    }
    void start_session(const crypto::Key32& key) {
        // A session holding only the vault key, before any recovery key is made in it.
        core::SetupSession session;
        session.vault_key = key;
        core_->setup.session.set(std::move(session));
    }
    std::optional<core::SetupSession> session() {
        // Copies the session out through the core's accessor, so the test reads a snapshot.
        return core_->setup.session.with([](const std::optional<core::SetupSession>& s) { return s; });
    }
    void store_key(const crypto::Key32& key) {
        // Stores the raw vault key under the vault-key entry; an ASSERT in a void helper ends only
        // the helper, not the calling test.
        ASSERT_TRUE(core::store_credential(*fakes_.credentials, core::kVaultKeyEntry, key.span()));
    }
    void store_pin(const crypto::Key32& key, std::string_view pin = kPin) {
        // Stores the PIN copy: the vault key wrapped under the PIN at the cheap cost.
        ASSERT_TRUE(core::store_credential(*fakes_.credentials, core::kPinWrapEntry, wrap(key, pin)));
    }
    std::optional<std::vector<std::uint8_t>> keyring(std::string_view entry) {
        // The store holds Base64 text; nullopt means no entry, or text that does not decode.
        const auto text = fakes_.credentials->get(entry);
        if (!text) return std::nullopt;
        return codec::base64_decode(*text);
    }
    // A kit file of the vault key under the recovery key, in the test's folder.
    fs::path kit_file(const crypto::Key32& key, std::string_view recovery = kKey,
                      std::string name = "kit.txt") {
        const auto wrapped = wrap(key, recovery);
        const fs::path path = dir_ / name;
        testing::write_file(path, kit_of(wrapped, krvault::format_recovery_key(recovery).view()));
        return path;
    }
    Json restore_args(const std::optional<fs::path>& kit, std::string_view typed = "") {
        // recoveryKey is always sent, empty by default; kitPath only when a kit is given, and
        // without it restore_vault turns to this computer's local copy.
        Json args{{"recoveryKey", typed}};
        if (kit) args["kitPath"] = kit->string();
        return args;
    }
    // The attempt guard both restore commands share: a failure count and the time until which
    // tries are refused, saved as {"failures":…,"lockedUntilMs":…}.
    core::Guard guard() { return core_->unlock.attempt_guard.get(); }
    void set_guard(core::Guard guard) { core_->unlock.attempt_guard.set(guard); }

    // Two different vault keys: kits and PIN copies of other_key_ belong to a vault this computer
    // does not hold.
    const crypto::Key32 key_ = testing::make_key(1);
    const crypto::Key32 other_key_ = testing::make_key(77);
};

// Names the cases of a table by their `name` field.
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return info.param.name;
    }
};

std::string error(std::string_view text) {
    return "error: " + std::string(text);
}
// An accepted restore answers the recovery key in its shown form.
std::string restored_answer(std::string_view shown = kKeyShown) {
    return Json{{"recoveryKey", shown}}.dump();
}

TEST_F(RecoveryTest, EveryCommandIsForTheMainWindowOnly) {
    // Every recovery command is tried from four windows other than main.
    const char* names[] = {"setup_recovery_key", "regenerate_recovery", "recovery_status",
                           "recovery_waiting",   "recovery_closed",     "setup_save_recovery",
                           "save_recovery_file", "restore_vault",       "restore_with_pin"};
    for (const char* name : names) {
        for (const char* window : {"cover-0-1", "applock-r1", "sentinel", "update"}) {
            const auto answer = call(name, Json::object(), window);
            ASSERT_FALSE(answer) << name << " from " << window;
            EXPECT_EQ(answer.error(),
                      "command " + std::string(name) + " is not allowed from window " + window);
        }
    }
    // The refusal comes before any try is charged: the guard entry was never written.
    EXPECT_FALSE(fakes_.credentials->wrote(core::kAttemptGuardEntry));
}

// ---- restore_vault from a kit -----------------------------------------------------------------

struct KitRestoreCase {
    const char* name;
    std::function<std::string(const std::string& kit)> file;  // the kit file's content
    // The recovery key typed on the page; empty or blank leaves the kit's key to be tried.
    std::string typed;
    std::string answer;
    std::uint32_t failures;  // on the shared guard afterwards
};

class KitRestoreTest : public RecoveryTest, public ::testing::WithParamInterface<KitRestoreCase> {};

TEST_P(KitRestoreTest, ReadsTheKitAndChargesOnlyRealTries) {
    const KitRestoreCase& c = GetParam();
    // The kit every case starts from: key_ wrapped under kKey, showing kKeyShown.
    const std::string kit = kit_of(wrap(key_, kKey));
    const fs::path path = dir_ / "kit.txt";
    testing::write_file(path, c.file(kit));
    set_guard({2, 0});  // earlier tries, cleared only by a key that is accepted

    EXPECT_EQ(answered("restore_vault", restore_args(path, c.typed)), c.answer);
    // Any answer not starting with "error: " counts as accepted.
    const bool accepted = !c.answer.starts_with("error: ");
    // A typed key that is not well formed, or a file that does not read, leaves the count at 2; a
    // well-formed key that does not open the backup raises it to 3; an accepted key clears it to
    // 0.
    EXPECT_EQ(guard(), (core::Guard{c.failures, 0}));
    // An accepted restore builds a setup session holding the vault key and the kit's key as its
    // recovery copy, with no PIN copy or face templates yet.
    const auto restored = session();
    ASSERT_EQ(restored.has_value(), accepted);
    if (accepted) {
        EXPECT_TRUE(restored->restored);
        EXPECT_EQ(testing::hex(restored->vault_key.span()), testing::hex(key_.span()));
        ASSERT_TRUE(restored->recovery);
        EXPECT_EQ(restored->recovery->display_key.view(), kKeyShown);
        EXPECT_FALSE(restored->pin_wrapped);
        EXPECT_FALSE(restored->face_templates);
    }
    // Before setup nothing is stored: setup_finish does that.
    EXPECT_FALSE(fakes_.credentials->get(core::kVaultKeyEntry));
    // Nor is the recovery wrap file written before setup.
    EXPECT_FALSE(fs::exists(wrap_file()));
    EXPECT_FALSE(core_->unlock.vault_key.get());
}

std::string same(const std::string& kit) {
    return kit;
}
std::string padded(const std::string& kit, std::size_t size) {
    // Pads with LF up to an exact size, for the 65,536- and 65,537-byte cases.
    return kit + std::string(size - kit.size(), '\n');
}

// Typed keys are read loosely: spaces, lower case or no dashes all open the kit, and a blank one
// falls back on the kit's key, but a typed key, right or wrong, beats the kit's. With the key line
// renamed the kit has no key, so only a typed one can open it. Files edited past reading, such as
// a Base64 line one padding character short, fail without a charge.
const KitRestoreCase kKitRestoreCases[] = {
    {"KitKeyCrLf", same, "", restored_answer(), 0},
    {"KitKeyLf", [](auto& k) { return replace_all(k, "\r\n", "\n"); }, "", restored_answer(), 0},
    {"TypedWithSpacesInLowerCase", same, "0123 4567 89ab cdef ghjk mnpq", restored_answer(), 0},
    {"TypedWithoutDashes", same, std::string(kKey), restored_answer(), 0},
    {"BlankTypedKeyTakesTheKits", same, " \t ", restored_answer(), 0},
    {"Typed23Characters", same, "0123-4567-89AB-CDEF-GHJK-MNP", error(kNotAKey), 2},
    {"TypedWithAU", same, "0123-4567-89AB-CDEF-GHJK-MNPU", error(kNotAKey), 2},
    {"TypedWrongKeyBeatsTheKits", same, std::string(kOtherKey), error(kDoesNotOpen), 3},
    {"EmptyTypedWithoutAKitKey", [](auto& k) { return replace_all(k, "Recovery key:", "Key:"); }, "",
     error(kNotAKey), 2},
    {"KitKeyAbsentTypedKey", [](auto& k) { return replace_all(k, "Recovery key:", "Key:"); },
     std::string(kKeyShown), restored_answer(), 0},
    {"Size65536", [](auto& k) { return padded(k, 65536); }, "", restored_answer(), 0},
    {"Size65537", [](auto& k) { return padded(k, 65537); }, "", error(kNotAKit), 2},
    {"NotUtf8", [](auto& k) { return replace_all(k, "laptop", "lap\xc0\xafop"); }, "", error(kNotAKit), 2},
    {"WithoutVaultBackup", [](auto& k) { return replace_all(k, "Vault backup", "Backup"); }, "",
     error(kNoBackup), 2},
    {"Base64OnTheHeadingLine", [](auto& k) { return replace_all(k, "key):\r\n", "key): "); }, "",
     error(kNoBackup), 2},
    {"BadBase64", [](auto& k) { return replace_all(k, "==\r\n", "=\r\n"); }, "", error(kNoBackup), 2},
    {"Under32Bytes",
     [](auto& k) {
         // Keeps everything above the heading and puts a 31-byte backup under it.
         return k.substr(0, k.find("Vault backup")) + "Vault backup\r\n" +
                codec::base64_encode(testing::pattern_bytes(31)) + "\r\n";
     },
     "", error(kNoBackup), 2},
    {"Base64OnlyAndTheTypedKey", [](auto& k) { return k.substr(k.rfind("\r\n", k.size() - 3) + 2); },
     std::string(kKeyShown), restored_answer(), 0},
    {"Base64OnlyWithoutAKey", [](auto& k) { return k.substr(k.rfind("\r\n", k.size() - 3) + 2); }, "",
     error(kNotAKey), 2},
    {"ABlobThatIsNoWrappedKey",
     [](auto& k) {
         // The full wrapped-key length of patterned bytes under the heading: the right size, but
         // no wrapped key.
         return k.substr(0, k.find("Vault backup")) + "Vault backup\r\n" +
                codec::base64_encode(testing::pattern_bytes(106)) + "\r\n";
     },
     "", error(kNoBackup), 2},
    {"BackupWrappedAt76Columns",
     [](auto& k) {
         // Finds where the backup line starts: searching back from before the final CR LF reaches
         // the CR LF that ends the heading, and the start is just past it.
         const std::size_t line = k.rfind("\r\n", k.size() - 3) + 2;
         // Breaks the 144-character backup after its 76th character; the part left on the first
         // line is refused as no backup.
         return k.substr(0, line + 76) + "\r\n" + k.substr(line + 76);
     },
     "", error(kNoBackup), 2},
};

INSTANTIATE_TEST_SUITE_P(Kits, KitRestoreTest, ::testing::ValuesIn(kKitRestoreCases), CaseName());

TEST_F(RecoveryTest, AKitThatIsNoRegularFileIsRefusedWithoutWaitingOrCharging) {
    // A FIFO would block a reader until a writer came, and /dev/zero never ends, so the test
    // finishes only if such files are refused without being read to the end.
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = dir_ / "folder";
    fs::create_directory(folder);
    const fs::path missing = dir_ / "missing.txt";
    const fs::path dangling = dir_ / "dangling";
    fs::create_symlink(missing, dangling);
    // A missing file, a link to nothing, a relative name and a path with a NUL byte in it get the
    // same cannot-open answer as the special files.
    for (const fs::path& path : {fifo, folder, fs::path("/dev/null"), fs::path("/dev/zero"), missing,
                                 dangling, fs::path("kit.txt"), fs::path(std::string("a\0b", 3))}) {
        EXPECT_EQ(answered("restore_vault", restore_args(path, kKey)), error(kCannotOpen)) << path;
    }
    // None of these charged the guard or started a session.
    EXPECT_EQ(guard(), core::Guard{});
    EXPECT_FALSE(session());
}

TEST_F(RecoveryTest, AKitPickedThroughALinkIsReadFromItsTarget) {
    // A link to a kit is followed: the restore reads the target and is accepted.
    const fs::path kit = kit_file(key_);
    const fs::path link = dir_ / "link.txt";
    fs::create_symlink(kit, link);
    EXPECT_EQ(answered("restore_vault", restore_args(link)), restored_answer());
    ASSERT_TRUE(session());
}

// ---- restore_vault from the local copy ---------------------------------------------------------

TEST_F(RecoveryTest, WithoutAKitTheLocalCopyIsOpenedWithTheTypedKey) {
    // Without kitPath the restore opens this computer's own copy of the wrap, either the file or
    // the keyring's mirror, and the mirror too takes a key typed in lower case. A blank typed key
    // has no kit key to fall back on, so it is not a key.
    const struct Case {
        const char* name;
        bool file;
        bool mirror;
        std::string typed;
        std::string answer;
    } cases[] = {
        {"the file", true, false, std::string(kKeyShown), restored_answer()},
        {"the keyring's mirror", false, true, "0123-4567-89ab-cdef-ghjk-mnpq", restored_answer()},
        {"neither", false, false, std::string(kKeyShown),
         error("There is no Kelvaris recovery data on this computer. Pick the recovery kit file you saved at "
               "setup \u2014 \u201cKelvaris recovery kit.txt\u201d.")},
        {"an empty key", true, false, "", error(kNotAKey)},
        {"a wrong key", true, false, std::string(kOtherKey), error(kDoesNotOpen)},
    };
    for (const Case& c : cases) {
        // Each case starts with no session, no local copy and a clear guard.
        core_->setup.session.set(std::nullopt);
        fs::remove(wrap_file());
        (void)fakes_.credentials->remove(core::kRecoveryWrapEntry);
        set_guard({});
        const auto wrapped = wrap(key_, kKey);
        if (c.file) {
            ASSERT_TRUE(krvault::write_atomic(wrap_file(), wrapped));
        }
        if (c.mirror) core::mirror_recovery_wrap(*fakes_.credentials, wrapped);
        EXPECT_EQ(answered("restore_vault", restore_args(std::nullopt, c.typed)), c.answer) << c.name;
        // A session exists exactly when the restore was accepted.
        EXPECT_EQ(session().has_value(), !c.answer.starts_with("error")) << c.name;
    }
}

// ---- the guard ---------------------------------------------------------------------------------

TEST_F(RecoveryTest, FiveWrongKeysThenTheSixthWaitsThirtySeconds) {
    // Five wrong keys, each one charged; the sixth, though right, is refused for the 30-second
    // wait the fifth failure set.
    const fs::path kit = kit_file(key_);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(answered("restore_vault", restore_args(kit, kOtherKey)), error(kDoesNotOpen));
    EXPECT_EQ(answered("restore_vault", restore_args(kit, kKey)),
              error("Too many attempts. Try again in 30 s."));
    // Five failures, with lockedUntilMs at kNow + 30000.
    EXPECT_EQ(guard(), (core::Guard{5, kNow + 30000}));
    // Saved as charged, in both places.
    const std::string saved = R"({"failures":5,"lockedUntilMs":)" + std::to_string(kNow + 30000) + "}";
    // The guard file holds the JSON text; the keyring entry holds the same text in Base64.
    EXPECT_EQ(testing::read_file(data() / core::kGuardFileName), saved);
    EXPECT_EQ(fakes_.credentials->get(core::kAttemptGuardEntry),
              codec::base64_encode(crypto::as_bytes(saved)));
    EXPECT_FALSE(session());
}

TEST_F(RecoveryTest, TheWaitIsShownInWholeSecondsRoundedUp) {
    const fs::path kit = kit_file(key_);
    // A stored key and a PIN copy both exist, so the PIN restore is refused only by the wait.
    store_key(key_);
    store_pin(key_);
    // The seconds shown are the wait rounded up: 29,001 ms shows 30 s and 1 ms shows 1 s.
    const struct Case {
        std::uint64_t wait_ms;
        const char* text;
    } cases[] = {
        {30000, "Too many attempts. Try again in 30 s."},
        {29001, "Too many attempts. Try again in 30 s."},
        {1000, "Too many attempts. Try again in 1 s."},
        {1, "Too many attempts. Try again in 1 s."},
    };
    for (const Case& c : cases) {
        set_guard({5, kNow + c.wait_ms});
        // Both restore commands read the same guard and give the same wait.
        EXPECT_EQ(answered("restore_vault", restore_args(kit)), error(c.text)) << c.wait_ms;
        EXPECT_EQ(answered("restore_with_pin", {{"pin", kPin}}), error(c.text)) << c.wait_ms;
        EXPECT_EQ(guard(), (core::Guard{5, kNow + c.wait_ms})) << "a refused try is not counted";
    }
}

TEST_F(RecoveryTest, AForeignKitAfterWrongPinsStaysCountedAndTheNextPinStillWaits) {
    // Five wrong PINs fill the guard: {5, kNow + 30000}.
    store_key(key_);
    store_pin(key_);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(answered("restore_with_pin", {{"pin", "000111"}}), error(kWrongPin));
    EXPECT_EQ(guard(), (core::Guard{5, kNow + 30000}));
    // The clock lands exactly on lockedUntilMs, and the next try is heard, so a wait is over at
    // its last millisecond.
    fakes_.clock->advance(std::chrono::seconds(30));

    // A kit the user made for another vault: its key opens it, and it is refused all the same.
    const fs::path foreign = kit_file(other_key_);
    EXPECT_EQ(answered("restore_vault", restore_args(foreign)),
              error("This kit belongs to a different vault than the one on this computer. Kelvaris will not "
                    "replace it."));
    // The foreign kit counts as the sixth failure and sets a 60-second wait from the clock's time:
    // kNow + 30000 + 60000.
    EXPECT_EQ(guard(), (core::Guard{6, kNow + 30000 + 60000}));
    // The right PIN now waits those 60 seconds, and the stored vault key is untouched.
    EXPECT_EQ(answered("restore_with_pin", {{"pin", kPin}}), error("Too many attempts. Try again in 60 s."));
    EXPECT_FALSE(session());
    EXPECT_EQ(keyring(core::kVaultKeyEntry),
              std::vector<std::uint8_t>(key_.span().begin(), key_.span().end()));
}

TEST_F(RecoveryTest, AKeyringThatCannotBeReadAfterTheUnwrapKeepsTheTryCounted) {
    // Reading the stored vault key fails, though only after the kit has been unwrapped.
    fakes_.credentials->fail(testing::FakeCredentialStore::Op::read, core::kVaultKeyEntry);
    const fs::path kit = kit_file(key_);
    set_guard({3, 0});
    EXPECT_EQ(answered("restore_vault", restore_args(kit)),
              error("keychain: Platform secure storage failure: test"));
    // The try stays charged, 3 becoming 4, and no session is made.
    EXPECT_EQ(guard(), (core::Guard{4, 0}));
    EXPECT_FALSE(session());
}

TEST_F(RecoveryTest, TheKitOfThisVaultClearsTheGuard) {
    // With the stored key matching the kit, the guard drops from {4, 0} to empty and the guard
    // file is rewritten with zeros.
    store_key(key_);
    set_guard({4, 0});
    EXPECT_EQ(answered("restore_vault", restore_args(kit_file(key_))), restored_answer());
    EXPECT_EQ(guard(), core::Guard{});
    EXPECT_EQ(testing::read_file(data() / core::kGuardFileName), R"({"failures":0,"lockedUntilMs":0})");
}

// ---- restore_vault after setup -----------------------------------------------------------------

TEST_F(RecoveryTest, AfterSetupALockedSessionWithTheKeyInMemoryIsRefused) {
    // After setup, a locked session with the key in memory refuses the restore as "locked" without
    // charging the guard.
    set_up_unlocked();
    core_->unlock.unlocked = false;
    EXPECT_EQ(answered("restore_vault", restore_args(kit_file(key_))), error("locked"));
    EXPECT_EQ(guard(), core::Guard{});
}

TEST_F(RecoveryTest, AfterSetupALostKeyIsPutBackWithoutUnlocking) {
    core_->setup.setup_meta.set(core::Meta{1000, 1000, std::nullopt, 1000});  // locked, no key anywhere
    const auto kept = wrap(key_, kOtherKey);  // another recovery key's copy of the same vault key
    // The local copy is written under the other recovery key.
    ASSERT_TRUE(krvault::write_atomic(wrap_file(), kept));

    // The kit puts the key back: stored in the keyring and held in memory, while the session stays
    // locked and no setup session is made; the local copy under the other key is kept, and no
    // mirror is written.
    EXPECT_EQ(answered("restore_vault", restore_args(kit_file(key_))), restored_answer());
    EXPECT_EQ(keyring(core::kVaultKeyEntry),
              std::vector<std::uint8_t>(key_.span().begin(), key_.span().end()));
    EXPECT_EQ(testing::read_file(wrap_file()), std::string(kept.begin(), kept.end())) << "never replaced";
    EXPECT_FALSE(fakes_.credentials->wrote(core::kRecoveryWrapEntry));
    const auto in_memory = core_->unlock.vault_key.get();
    ASSERT_TRUE(in_memory);
    EXPECT_EQ(testing::hex(in_memory->span()), testing::hex(key_.span()));
    EXPECT_FALSE(core_->unlock.unlocked.load());
    EXPECT_FALSE(session());
}

TEST_F(RecoveryTest, AfterSetupTheKeyPutBackComesWithItsVaultList) {
    core_->setup.setup_meta.set(core::Meta{1000, 1000, std::nullopt, 1000});
    // A vault list with one entry is saved under key_; putting the key back must also load that
    // list into the core.
    core::VaultState earlier;
    earlier.entries.resize(1);
    earlier.entries[0].id = "v-0123456789abcdef";
    ASSERT_TRUE(vault::save_vault_list(earlier, data(), key_));
    EXPECT_EQ(answered("restore_vault", restore_args(kit_file(key_))), restored_answer());
    EXPECT_EQ(core_->vault.state.with([](const core::VaultState& state) { return state.entries; }),
              earlier.entries);

    // A key in memory already is only compared: the list there is not built again.
    core_->vault.state.with([](core::VaultState& state) { state.busy = {"v-0123456789abcdef"}; });
    core_->unlock.unlocked = true;
    EXPECT_EQ(answered("restore_vault", restore_args(kit_file(key_))), restored_answer());
    // busy still holding its one id shows the second restore left the state as it was.
    EXPECT_EQ(core_->vault.state.with([](const core::VaultState& state) { return state.busy.size(); }), 1u);
}

TEST_F(RecoveryTest, AfterSetupAMissingRecoveryFileIsWrittenAndMirrored) {
    set_up_unlocked();
    fakes_.credentials->put(core::kVaultKeyEntry, codec::base64_encode(key_.span()));  // not a recorded write
    // The kit's wrap is under kKey, and no local file exists yet.
    const auto wrapped = wrap(key_, kKey);
    testing::write_file(dir_ / "kit.txt", kit_of(wrapped));
    // The restore writes the kit's wrap as the local file and mirrors it in the keyring.
    EXPECT_EQ(answered("restore_vault", restore_args(dir_ / "kit.txt")), restored_answer());
    EXPECT_EQ(testing::read_file(wrap_file()), std::string(wrapped.begin(), wrapped.end()));
    EXPECT_EQ(keyring(core::kRecoveryWrapEntry), std::vector<std::uint8_t>(wrapped.begin(), wrapped.end()));
    // The file is readable and writable by its owner alone.
    EXPECT_EQ(fs::status(wrap_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fakes_.credentials->wrote(core::kVaultKeyEntry)) << "a stored key is never replaced";
}

TEST_F(RecoveryTest, AfterSetupAKeyringThatCannotStoreTheKeyRefuses) {
    core_->setup.setup_meta.set(core::Meta{1000, 1000, std::nullopt, 1000});
    // Writing the vault key to the keyring fails with "denied".
    fakes_.credentials->fail(testing::FakeCredentialStore::Op::write, core::kVaultKeyEntry, "denied");
    // The keychain error is answered; nothing reaches memory, and no local wrap file is written
    // either.
    EXPECT_EQ(answered("restore_vault", restore_args(kit_file(key_))), error("keychain: denied"));
    EXPECT_FALSE(core_->unlock.vault_key.get());
    EXPECT_FALSE(fs::exists(wrap_file()));
}

// ---- restore_with_pin --------------------------------------------------------------------------

struct PinCase {
    const char* name;
    // Stores what the case needs, or makes the store fail, before the PIN is tried.
    std::function<void(RecoveryTest&)> arrange;
    std::string pin;
    std::string answer;
    // The guard's failure count afterwards.
    std::uint32_t failures;
};

class PinRestoreTest : public RecoveryTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(PinRestoreTest, OpensThePinCopyOfTheStoredKey) {
    const PinCase& c = GetParam();
    c.arrange(*this);
    EXPECT_EQ(answered("restore_with_pin", {{"pin", c.pin}}), c.answer);
    EXPECT_EQ(guard().failures, c.failures);
    const auto restored = session();
    // "null" is the answer to an accepted PIN.
    if (c.answer == "null") {
        ASSERT_TRUE(restored);
        EXPECT_TRUE(restored->restored);
        EXPECT_EQ(testing::hex(restored->vault_key.span()), testing::hex(key_.span()));
        // No recovery copy and no PIN copy come with a PIN restore.
        EXPECT_FALSE(restored->recovery);
        EXPECT_FALSE(restored->pin_wrapped);
    } else {
        EXPECT_FALSE(restored);
    }
}

// The usual arrangement: key_ stored, and its PIN copy under kPin.
void stored_pin_and_key(RecoveryTest& t) {
    t.store_key(t.key_);
    t.store_pin(t.key_);
}

// A PIN must be six or more ASCII digits: five digits, a letter, empty and another script's digits
// are refused by form without a charge, while thirteen digits pass the form and are tried. Store
// errors, a stored key of the wrong length, a missing PIN copy and a finished setup are refused
// without a charge; only a PIN that fails to open is charged.
const PinCase kPinCases[] = {
    {"RightPin", stored_pin_and_key, std::string(kPin), "null", 0},
    {"WrongPin", stored_pin_and_key, "482917", error(kWrongPin), 1},
    {"FiveDigits", stored_pin_and_key, "48291", error(kPinForm), 0},
    {"WithALetter", stored_pin_and_key, "48291a", error(kPinForm), 0},
    {"Empty", stored_pin_and_key, "", error(kPinForm), 0},
    {"ThirteenDigitsAreTried", stored_pin_and_key, "4829160000000", error(kWrongPin), 1},
    {"ArabicIndicDigits", stored_pin_and_key, "\u0664\u0668\u0662\u0669\u0661\u0666", error(kPinForm), 0},
    {"APinCopyOfAnotherKey",
     [](RecoveryTest& t) {
         // The PIN copy holds other_key_ while key_ is stored, so kPin opens it to a key that is
         // not the stored one, and the answer is the wrong-PIN refusal, charged.
         t.store_key(t.key_);
         t.store_pin(t.other_key_);
     },
     std::string(kPin), error(kWrongPin), 1},
    {"NoPinCopy", [](RecoveryTest& t) { t.store_key(t.key_); }, std::string(kPin), error(kPinGone), 0},
    // A setup that stopped before storing "vault-key": the PIN copy is this computer's.
    {"NoStoredKey", [](RecoveryTest& t) { t.store_pin(t.key_); }, std::string(kPin), "null", 0},
    {"NoStoredKeyWrongPin", [](RecoveryTest& t) { t.store_pin(t.key_); }, "482917", error(kWrongPin), 1},
    {"PinCopyUnreadable",
     [](RecoveryTest& t) {
         // Reading the PIN copy fails; the keychain error is answered and nothing is charged.
         stored_pin_and_key(t);
         t.fakes_.credentials->fail(testing::FakeCredentialStore::Op::read, core::kPinWrapEntry, "denied");
     },
     std::string(kPin), error("keychain: denied"), 0},
    {"StoredKeyOfTheWrongLength",
     [](RecoveryTest& t) {
         // A 31-byte stored vault key beside a good PIN copy.
         t.store_pin(t.key_);
         t.fakes_.credentials->put(core::kVaultKeyEntry, codec::base64_encode(testing::pattern_bytes(31)));
     },
     std::string(kPin), error("keychain vault key has the wrong length"), 0},
    {"AlreadySetUp",
     [](RecoveryTest& t) {
         // After setup the PIN restore is refused outright.
         stored_pin_and_key(t);
         t.set_up_unlocked();
     },
     std::string(kPin), error("Kelvaris is already set up"), 0},
};

INSTANTIATE_TEST_SUITE_P(Pins, PinRestoreTest, ::testing::ValuesIn(kPinCases), CaseName());

TEST_F(RecoveryTest, ARestoreReplacesTheSessionInProgress) {
    // A session already under way for other_key_.
    start_session(other_key_);
    stored_pin_and_key(*this);
    // The PIN restore replaces it with a session for key_.
    EXPECT_EQ(answered("restore_with_pin", {{"pin", kPin}}), "null");
    auto restored = session();
    ASSERT_TRUE(restored);
    EXPECT_EQ(testing::hex(restored->vault_key.span()), testing::hex(key_.span()));
    // After a PIN restore the wizard makes a new recovery key; after a kit restore it keeps the kit's.
    EXPECT_EQ(answered("restore_vault", restore_args(kit_file(key_))), restored_answer());
    // setup_recovery_key now answers the kit's key instead of making one, and notes no newly shown
    // key.
    EXPECT_EQ(answered("setup_recovery_key"), Json(kKeyShown).dump());
    EXPECT_FALSE(fs::exists(data() / core::kSetupKeyShownFileName));
}

// ---- setup_recovery_key ------------------------------------------------------------------------

TEST_F(RecoveryTest, SetupRecoveryKeyMakesOneKeyPerSetup) {
    // Without a session there is nothing to make a key for.
    EXPECT_EQ(answered("setup_recovery_key"), error("setup has not started"));
    start_session(key_);
    const auto first = call("setup_recovery_key");
    ASSERT_TRUE(first) << first.error();
    // 29 characters: 24 key characters and five dashes.
    const std::string shown = first->get<std::string>();
    EXPECT_EQ(shown.size(), 29u);
    // The first key made is noted with the clock's time, kNow.
    EXPECT_EQ(core::earlier_setup_key_at(data()), kNow);

    // A minute later the same key comes back, and the noted time stays kNow.
    fakes_.clock->advance(std::chrono::minutes(1));
    EXPECT_EQ(answered("setup_recovery_key"), Json(shown).dump());
    EXPECT_EQ(core::earlier_setup_key_at(data()), kNow) << "noted by the first call only";

    const auto made = session();
    ASSERT_TRUE(made && made->recovery);
    EXPECT_EQ(made->recovery->display_key.view(), shown);
    // The key shown opens the session's wrap back to key_.
    const auto opened = krvault::unwrap_key(made->recovery->recovery_wrapped, shown);
    ASSERT_TRUE(opened);
    EXPECT_EQ(testing::hex(opened->span()), testing::hex(key_.span()));
    EXPECT_FALSE(fs::exists(wrap_file())) << "setup_finish writes it";
}

// ---- setup_save_recovery -----------------------------------------------------------------------

class SaveKitTest : public RecoveryTest {
  protected:
    // A session whose recovery key is kKey, made cheaply.
    void session_with_recovery(bool restored) {
        core::SetupSession session;
        session.vault_key = key_;
        session.recovery = core::RecoveryCopy{crypto::SecretString(kKeyShown), wrap(key_, kKey)};
        // A session from a restore; its saved kit notes no new key, as
        // ARestoredSessionsKitNotesNoNewKey checks.
        session.restored = restored;
        core_->setup.session.set(std::move(session));
    }
    // The wrap held in the session, which the saved kit's backup line must carry.
    krvault::WrappedKey session_wrap() { return session()->recovery->recovery_wrapped; }
};

TEST_F(SaveKitTest, BeforeTheKeyIsMade) {
    // Without a session, then without a recovery key, the command refuses before any dialog is
    // opened.
    EXPECT_EQ(answered("setup_save_recovery"), error("setup has not started"));
    start_session(key_);
    EXPECT_EQ(answered("setup_save_recovery"), error("no recovery key yet"));
    EXPECT_TRUE(fakes_.dialogs->saved.empty());
}

TEST_F(SaveKitTest, TheDialogAsksForATextFileInTheMainWindow) {
    session_with_recovery(false);
    const fs::path target = dir_ / "Kelvaris recovery kit.txt";
    // The fake dialog answers with queued paths in order; with nothing queued it answers as
    // cancelled.
    fakes_.dialogs->save_answers.push_back(target);
    EXPECT_EQ(answered("setup_save_recovery"), "true");

    ASSERT_EQ(fakes_.dialogs->saved.size(), 1u);
    const shell::SaveDialog& asked = fakes_.dialogs->saved[0];
    EXPECT_EQ(asked.title, "Save your Kelvaris recovery kit");
    EXPECT_EQ(asked.file_name, "Kelvaris recovery kit.txt");
    ASSERT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters[0].name, "Text");
    EXPECT_EQ(asked.filters[0].extensions, std::vector<std::string>{"txt"});
    // The dialog asks for a .txt file, parented to the main window.
    EXPECT_EQ(asked.parent_window, "main");

    // The file is the kit of the session's wrap with kKeyShown and kNow, readable and writable by
    // its owner alone.
    EXPECT_EQ(testing::read_file(target), kit_of(session_wrap()));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Saving the kit notes the key as shown at kNow.
    EXPECT_EQ(core::earlier_setup_key_at(data()), kNow);
}

TEST_F(SaveKitTest, CancelledOrRefusedDialogs) {
    session_with_recovery(false);
    const struct Case {
        const char* name;
        std::function<void(testing::FakeDialogs&)> arrange;
        std::string answer;
    } cases[] = {
        {"cancelled", [](testing::FakeDialogs&) {}, "false"},
        {"failed", [](testing::FakeDialogs& d) { d.fail("the portal went away"); },
         error("the portal went away")},
        {"a relative name", [](testing::FakeDialogs& d) { d.save_answers.push_back(fs::path("kit.txt")); },
         error("that location cannot be used as a file path")},
        {"a folder's name", [](testing::FakeDialogs& d) { d.save_answers.push_back(fs::path("/tmp/")); },
         error("that location cannot be used as a file path")},
    };
    // Each case arranges the dialog and checks the answer, then succeed() clears any failure for
    // the next case.
    for (const Case& c : cases) {
        c.arrange(*fakes_.dialogs);
        EXPECT_EQ(answered("setup_save_recovery"), c.answer) << c.name;
        fakes_.dialogs->succeed();
    }
    // Nothing was written under the relative name, no shown key was noted and the session keeps
    // its recovery copy.
    EXPECT_FALSE(fs::exists("kit.txt"));
    EXPECT_FALSE(core::earlier_setup_key_at(data()));
    EXPECT_TRUE(session()->recovery) << "the session is untouched";
}

TEST_F(SaveKitTest, ALinkAtTheChosenNameIsReplacedNeverWrittenThrough) {
    session_with_recovery(false);
    // A link at the chosen name points at another file; the save replaces the link with a regular
    // file, and the link's target keeps its text.
    const fs::path elsewhere = dir_ / "elsewhere.txt";
    testing::write_file(elsewhere, "keep me");
    const fs::path target = dir_ / "kit.txt";
    fs::create_symlink(elsewhere, target);
    fakes_.dialogs->save_answers.push_back(target);
    EXPECT_EQ(answered("setup_save_recovery"), "true");
    EXPECT_EQ(testing::read_file(elsewhere), "keep me");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(testing::read_file(target), kit_of(session_wrap()));
}

TEST_F(SaveKitTest, AnExistingKitIsReplacedAndAFolderIsNot) {
    session_with_recovery(false);
    const fs::path target = dir_ / "kit.txt";
    // An older kit at the first chosen name and a folder at the second.
    testing::write_file(target, "an older kit");
    const fs::path folder = dir_ / "folder.txt";
    fs::create_directory(folder);
    fakes_.dialogs->save_answers.push_back(target);
    fakes_.dialogs->save_answers.push_back(folder);
    // The older kit is replaced.
    EXPECT_EQ(answered("setup_save_recovery"), "true");
    EXPECT_EQ(testing::read_file(target), kit_of(session_wrap()));
    // The folder is refused with the directory error and stays empty, with no temporary file left
    // in it.
    const auto answer = call("setup_save_recovery");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::make_error_code(std::errc::is_a_directory).message());
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(SaveKitTest, ARestoredSessionsKitNotesNoNewKey) {
    // The kit is written, but a restored session notes no shown key.
    session_with_recovery(true);
    fakes_.dialogs->save_answers.push_back(dir_ / "kit.txt");
    EXPECT_EQ(answered("setup_save_recovery"), "true");
    EXPECT_TRUE(fs::exists(dir_ / "kit.txt"));
    EXPECT_FALSE(fs::exists(data() / core::kSetupKeyShownFileName));
}

// ---- save_recovery_file ------------------------------------------------------------------------

class SaveFileTest : public RecoveryTest {
  protected:
    // Every case starts set up and unlocked, with the local wrap under kKey.
    SaveFileTest() {
        set_up_unlocked();
        EXPECT_TRUE(krvault::write_atomic(wrap_file(), wrapped_));
    }
    // key_ wrapped under kKey, the current recovery key.
    const krvault::WrappedKey wrapped_ = wrap(key_, kKey);
};

TEST_F(SaveFileTest, RefusalsComeBeforeTheDialog) {
    // Malformed keys are refused by form and a well-formed other key as not the current one; none
    // opens a dialog or charges the guard.
    const struct Case {
        const char* name;
        std::string typed;
        std::string answer;
    } cases[] = {
        {"empty", "", error("that is not a valid recovery key")},
        {"23 characters", "0123-4567-89AB-CDEF-GHJK-MNP", error("that is not a valid recovery key")},
        {"with a U", "0123-4567-89AB-CDEF-GHJK-MNPU", error("that is not a valid recovery key")},
        {"an earlier key", std::string(kOtherKey), error("that is not the current recovery key")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answered("save_recovery_file", {{"key", c.typed}}), c.answer) << c.name;
    EXPECT_TRUE(fakes_.dialogs->saved.empty());
    EXPECT_EQ(guard(), core::Guard{}) << "checking a typed key charges nothing";

    // Locked, the command is refused too.
    core_->unlock.unlocked = false;
    EXPECT_EQ(answered("save_recovery_file", {{"key", kKey}}), error("locked"));
    core_->unlock.unlocked = true;
    // With the local file gone the answer is the missing-file error, though the mirror holds the
    // same wrap.
    fs::remove(wrap_file());
    core::mirror_recovery_wrap(*fakes_.credentials, wrapped_);  // the mirror does not stand in
    EXPECT_EQ(answered("save_recovery_file", {{"key", kKey}}),
              error(std::make_error_code(std::errc::no_such_file_or_directory).message()));
    EXPECT_TRUE(fakes_.dialogs->saved.empty());
}

TEST_F(SaveFileTest, ATypedKeyIsWrittenInItsDisplayForm) {
    const fs::path target = dir_ / "kit.txt";
    fakes_.dialogs->save_answers.push_back(target);
    // Typed in lower case with spaces, the key is written in display form, so the file equals
    // kit_of(wrapped_), which shows kKeyShown.
    EXPECT_EQ(answered("save_recovery_file", {{"key", "0123 4567 89ab cdef ghjk mnpq"}}), "true");
    EXPECT_EQ(testing::read_file(target), kit_of(wrapped_));
    // No path queued: the dialog was shown and cancelled, and the answer is false.
    EXPECT_EQ(answered("save_recovery_file", {{"key", kKey}}), "false") << "cancelled";
    EXPECT_EQ(fakes_.dialogs->saved.size(), 2u);
}

TEST_F(SaveFileTest, TheKitsOfSetupAndOfSettingsDifferOnlyInTheirDate) {
    // A setup session with the same wrap and shown key as the local file.
    core::SetupSession session;
    session.vault_key = key_;
    session.recovery = core::RecoveryCopy{crypto::SecretString(kKeyShown), wrapped_};
    core_->setup.session.set(std::move(session));
    fakes_.dialogs->save_answers.push_back(dir_ / "setup.txt");
    fakes_.dialogs->save_answers.push_back(dir_ / "later.txt");
    EXPECT_EQ(answered("setup_save_recovery"), "true");
    // Forty days pass between the two saves.
    fakes_.clock->advance(std::chrono::hours(24 * 40));
    EXPECT_EQ(answered("save_recovery_file", {{"key", kKeyShown}}), "true");
    const auto at_setup = lines_of(testing::read_file(dir_ / "setup.txt"));
    const auto later = lines_of(testing::read_file(dir_ / "later.txt"));
    ASSERT_EQ(at_setup.size(), later.size());
    for (std::size_t i = 0; i < later.size(); ++i) {
        if (i == 4) {
            EXPECT_NE(at_setup[i], later[i]);
        } else {
            EXPECT_EQ(at_setup[i], later[i]) << "line " << i + 1;
        }
    }
}

// ---- regenerate_recovery and the waiting key ---------------------------------------------------

TEST_F(RecoveryTest, RegenerateWhileLockedOrWithoutTheKeyChangesNothing) {
    // Before setup and while locked the three recovery commands answer "locked"; with no vault key
    // in memory regenerate refuses; the file, the Meta record and the setup file stay as they
    // were.
    ASSERT_TRUE(krvault::write_atomic(wrap_file(), wrap(key_, kKey)));
    const std::string before = testing::read_file(wrap_file());
    for (const char* command : {"regenerate_recovery", "recovery_status", "recovery_waiting"}) {
        EXPECT_EQ(answered(command), error("locked")) << command << " before setup";
    }
    set_up_unlocked();
    core_->unlock.unlocked = false;
    for (const char* command : {"regenerate_recovery", "recovery_status", "recovery_waiting"}) {
        EXPECT_EQ(answered(command), error("locked")) << command;
    }
    EXPECT_EQ(answered("recovery_closed", {{"key", kKeyShown}}), error("locked"));
    core_->unlock.unlocked = true;
    core_->unlock.vault_key.set(std::nullopt);
    EXPECT_EQ(answered("regenerate_recovery"),
              error("the vault key is not available (use your PIN or recovery key)"));
    EXPECT_EQ(testing::read_file(wrap_file()), before);
    EXPECT_EQ(core_->setup.setup_meta.get(), (core::Meta{1000, 1000, 2000, 1000}));
    EXPECT_FALSE(fs::exists(data() / core::kSetupFileName));
}

TEST_F(RecoveryTest, RegenerateReplacesTheKeyItsCopiesAndItsTimes) {
    set_up_unlocked();
    // Mirror and file both hold the old wrap under kKey.
    core::mirror_recovery_wrap(*fakes_.credentials, wrap(key_, kKey));
    ASSERT_TRUE(krvault::write_atomic(wrap_file(), wrap(key_, kKey)));
    // The status comes from set_up_unlocked's Meta, and nothing is waiting yet.
    EXPECT_EQ(answered("recovery_status"), R"({"createdAt":1000,"lastUsedAt":2000})");
    EXPECT_EQ(answered("recovery_waiting"), "null");

    const auto made = call("regenerate_recovery");
    ASSERT_TRUE(made) << made.error();
    const std::string shown = made->get<std::string>();
    ASSERT_EQ(shown.size(), 29u);
    const std::string file = testing::read_file(wrap_file());
    // The new file opens with the shown key and no longer with the old one.
    const auto opened = krvault::unwrap_key(crypto::as_bytes(file), shown);
    ASSERT_TRUE(opened);
    EXPECT_EQ(testing::hex(opened->span()), testing::hex(key_.span()));
    EXPECT_FALSE(krvault::unwrap_key(crypto::as_bytes(file), kKey)) << "the old key no longer opens it";
    // The mirror is updated to the very bytes of the new file.
    EXPECT_EQ(keyring(core::kRecoveryWrapEntry), std::vector<std::uint8_t>(file.begin(), file.end()));
    // createdAt becomes kNow and lastUsedAt null, matching Meta{1000, kNow, nullopt, 1000} on
    // disk.
    EXPECT_EQ(answered("recovery_status"),
              R"({"createdAt":)" + std::to_string(kNow) + R"(,"lastUsedAt":null})");
    EXPECT_EQ(core::load_meta(data(), 0), (core::Meta{1000, kNow, std::nullopt, 1000}));

    // The page shows the key again until it says its dialog was closed, with exactly that key.
    EXPECT_EQ(answered("recovery_waiting"), Json(shown).dump());
    // Near misses: the last character changed, one character short, a trailing space, empty; each
    // leaves the key waiting.
    std::string one_off = shown;
    // Flipping between '0' and '1' always gives a different last character.
    one_off.back() = one_off.back() == '0' ? '1' : '0';
    for (const std::string& other : {one_off, shown.substr(0, 28), shown + " ", std::string()}) {
        EXPECT_EQ(answered("recovery_closed", {{"key", other}}), "null");
        EXPECT_EQ(answered("recovery_waiting"), Json(shown).dump()) << other;
    }
    // Only the exact key clears it.
    EXPECT_EQ(answered("recovery_closed", {{"key", shown}}), "null");
    EXPECT_EQ(answered("recovery_waiting"), "null");
}

TEST_F(RecoveryTest, ARegenerationThatCannotWriteKeepsTheOldKeyWorking) {
    set_up_unlocked();
    const auto old = wrap(key_, kKey);
    ASSERT_TRUE(krvault::write_atomic(wrap_file(), old));
    core::mirror_recovery_wrap(*fakes_.credentials, old);
    // The disk hook fails with EROFS just before the rename onto any path ending in
    // /recovery.wrap, so the new wrap never replaces the old.
    krvault::set_disk_hook([](const krvault::DiskEvent& event) {
        const bool ours = event.path && std::string_view(event.path).ends_with("/recovery.wrap");
        return !event.after && event.step == krvault::DiskStep::rename && ours ? EROFS : 0;
    });
    const auto answer = call("regenerate_recovery");
    // The hook is removed before any ASSERT can end the test early and leave it in place for later
    // tests.
    krvault::set_disk_hook(nullptr);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::make_error_code(std::errc::read_only_file_system).message());
    // The old file, the old mirror and the old times stay, and nothing is left waiting.
    EXPECT_EQ(testing::read_file(wrap_file()), std::string(old.begin(), old.end()));
    EXPECT_EQ(keyring(core::kRecoveryWrapEntry), std::vector<std::uint8_t>(old.begin(), old.end()));
    EXPECT_EQ(core_->setup.setup_meta.get(), (core::Meta{1000, 1000, 2000, 1000}));
    EXPECT_EQ(answered("recovery_waiting"), "null");
}

TEST_F(RecoveryTest, ASessionThatLocksWhileTheKeyIsMadeWritesNothing) {
    set_up_unlocked();
    const auto old = wrap(key_, kKey);
    ASSERT_TRUE(krvault::write_atomic(wrap_file(), old));
    // A maker that locks the session before handing back its key, so the lock comes while the key
    // is being made.
    const RecoveryKeyMaker lock_midway =
        [&](const crypto::Key32& key) -> Expected<MadeRecoveryKey, std::string> {
        core_->unlock.unlocked = false;  // the user locked the computer meanwhile
        return MadeRecoveryKey{crypto::SecretString(krvault::format_recovery_key(kOtherKey).view()),
                               wrap(key, kOtherKey)};
    };
    const auto made = regenerate_recovery_key(*core_, key_, 0, lock_midway);
    ASSERT_FALSE(made);
    // The lock taken during the making is honoured: "locked", and nothing written.
    EXPECT_EQ(made.error(), "locked");
    EXPECT_EQ(testing::read_file(wrap_file()), std::string(old.begin(), old.end()));
    EXPECT_EQ(core_->setup.setup_meta.get(), (core::Meta{1000, 1000, 2000, 1000}));
    EXPECT_FALSE(fs::exists(data() / core::kSetupFileName));

    // Unlocked again, a cheap maker under kOtherKey goes through and the file opens with that key.
    core_->unlock.unlocked = true;
    const RecoveryKeyMaker cheap = [](const crypto::Key32& key) -> Expected<MadeRecoveryKey, std::string> {
        return MadeRecoveryKey{crypto::SecretString(krvault::format_recovery_key(kOtherKey).view()),
                               wrap(key, kOtherKey)};
    };
    const auto again = regenerate_recovery_key(*core_, key_, 0, cheap);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->view(), krvault::format_recovery_key(kOtherKey).view());
    EXPECT_TRUE(krvault::unwrap_key(crypto::as_bytes(testing::read_file(wrap_file())), kOtherKey));
}

TEST_F(RecoveryTest, NewKeysAskedForAtOnceAreOneKey) {
    set_up_unlocked();
    ASSERT_TRUE(krvault::write_atomic(wrap_file(), wrap(key_, kKey)));
    std::atomic<int> made{0};
    // The maker counts its runs; regenerate_recovery_key's third argument is the
    // recovery_keys_made count read when the call was asked.
    const RecoveryKeyMaker cheap = [&](const crypto::Key32& key) -> Expected<MadeRecoveryKey, std::string> {
        ++made;
        const crypto::SecretString raw = krvault::generate_recovery_key();
        return MadeRecoveryKey{krvault::format_recovery_key(raw.view()), wrap(key, raw.view())};
    };
    // Three asked before any of them was done, as the page's calls that overlap are.
    const std::uint64_t when_asked = core_->setup.recovery_keys_made.load();
    // All three calls pass the count read before any of them started.
    std::vector<std::string> shown(3);
    {
        // The jthreads join when this block ends, so shown is complete below it.
        std::vector<std::jthread> calls;
        for (auto& answer : shown) {
            calls.emplace_back([&] {
                auto key = regenerate_recovery_key(*core_, key_, when_asked, cheap);
                answer = key ? std::string(key->view()) : "error: " + key.error();
            });
        }
    }
    // The maker ran once, and all three calls answered its key.
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(shown[0], shown[1]);
    EXPECT_EQ(shown[1], shown[2]);
    const std::string file = testing::read_file(wrap_file());
    EXPECT_TRUE(krvault::unwrap_key(crypto::as_bytes(file), shown[0])) << shown[0];
    EXPECT_EQ(keyring(core::kRecoveryWrapEntry), std::vector<std::uint8_t>(file.begin(), file.end()));
    EXPECT_EQ(answered("recovery_waiting"), Json(shown[0]).dump());

    // Asked once those were answered: a key of its own, which replaces theirs.
    const auto later = regenerate_recovery_key(*core_, key_, core_->setup.recovery_keys_made.load(), cheap);
    ASSERT_TRUE(later) << later.error();
    // A call that reads the count after those finished gets a new key, which replaces theirs in
    // the file.
    EXPECT_NE(later->view(), shown[0]);
    EXPECT_TRUE(krvault::unwrap_key(crypto::as_bytes(testing::read_file(wrap_file())), later->view()));
}

TEST_F(RecoveryTest, SetupKeysAskedForAtOnceAreOneKey) {
    // Three setup_recovery_key calls at once on one session all answer the same key, the one kept
    // in the session.
    start_session(key_);
    std::vector<std::string> shown(3);
    {
        std::vector<std::jthread> calls;
        for (auto& answer : shown) calls.emplace_back([&] { answer = answered("setup_recovery_key"); });
    }
    EXPECT_EQ(shown[0], shown[1]);
    EXPECT_EQ(shown[1], shown[2]);
    const auto kept = session();
    ASSERT_TRUE(kept && kept->recovery);
    EXPECT_EQ(Json(kept->recovery->display_key.view()).dump(), shown[0]);
}

TEST(MakeRecoveryKey, ADisplayKeyThatOpensItsWrap) {
    const crypto::Key32 key = testing::make_key(9);
    // Made at the real cost, not the cheap one.
    const auto made = make_recovery_key(key);
    ASSERT_TRUE(made) << made.error();
    const std::string_view shown = made->display_key.view();
    ASSERT_EQ(shown.size(), 29u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Positions 4, 9, 14, 19 and 24, every fifth, are dashes; the other 24 characters come
        // from the recovery alphabet.
        if (i % 5 == 4) {
            EXPECT_EQ(shown[i], '-') << shown;
        } else {
            EXPECT_NE(krvault::kRecoveryAlphabet.find(shown[i]), std::string_view::npos) << shown;
        }
    }
    // check_wrapped_key reads the cost out of the wrap; its memory must be kWrapCost's.
    const auto cost = krvault::check_wrapped_key(made->wrapped);
    ASSERT_TRUE(cost);
    EXPECT_EQ(cost->memory_kib, krvault::kWrapCost.memory_kib);
    const auto opened = krvault::unwrap_key(made->wrapped, shown);
    ASSERT_TRUE(opened);
    EXPECT_EQ(testing::hex(opened->span()), testing::hex(key.span()));
}

}  // namespace
}  // namespace kelvaris::setup
