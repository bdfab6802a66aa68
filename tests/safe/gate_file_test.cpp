// "gate.sealed" and its JSON: the strict reader, the compact writer, and what the folder may
// hold in the file's place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/sealed_file.hpp"
#include "crypto/random.hpp"
#include "safe/contexts.hpp"
#include "safe/gate.hpp"
#include "support/disk_hook.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;

// The same value is written by every gate here and expected back after each read.
constexpr std::string_view kSecretBase64 = "MTKlGAZ3Fxn1QOGcFcD3Esf1MCO=";  // "12345678901234567890"

// The baseline gate most tests write and expect back, with a last step and an entry set.
Gate sample_gate() {
    return Gate{crypto::SecretString(kSecretBase64), 56666667, "Safe PYFB"};
}

// Keys come out in the order totpSecret, lastStep, entry; an absent lastStep is written as null
// while an absent entry is left out, and the largest 64-bit value is written in full.
TEST(GateJson, WritesCompactWithKeysInOrder) {
    EXPECT_EQ(gate_json(sample_gate()).view(),
              R"({"totpSecret":"MTIzNDU2Nzg5MDEyMzQ1Njc4OTA=","lastStep":56666667,"entry":"Safe PYFB"})");
    EXPECT_EQ(gate_json(Gate{crypto::SecretString(kSecretBase64), std::nullopt, std::nullopt}).view(),
              R"({"totpSecret":"MTIzNDU2Nzg5MDEyMzQ1Njc4OTA=","lastStep":null})");
    EXPECT_EQ(
        gate_json(Gate{crypto::SecretString(kSecretBase64), 18446744073709551615ULL, std::nullopt}).view(),
        R"({"totpSecret":"MTIzNDU2Nzg5MDEyMzQ1Njc4OTA=","lastStep":18446744073709551615})");
}

TEST(GateJson, ReadsStrictly) {
    // Good inputs give the expected last step and entry; bad ones give a text the error must
    // contain.
    struct Case {
        std::string text;
        bool ok;
        std::optional<std::uint64_t> last_step = std::nullopt;
        std::optional<std::string> entry = std::nullopt;
        std::string error = {};
    };
    // The secret member alone, spliced into each case.
    const std::string s = R"("totpSecret":"MTIzNDU2Nzg5MDEyMzQ1Njc4OTA=")";
    // Unknown members with nested values are skipped, member order is free and a null entry reads
    // as absent; duplicate keys, a negative, fractional, quoted or just-too-large lastStep, a
    // non-object and truncated text are refused.
    const std::vector<Case> cases{
        {"{" + s + "}", true},
        {"{" + s + R"(,"lastStep":null})", true},
        {"{" + s + R"(,"lastStep":0,"entry":"Safe ABCD"})", true, 0, "Safe ABCD"},
        {"{" + s + R"(,"entry":null,"lastStep":18446744073709551615})", true, 18446744073709551615ULL},
        {R"({"other":[1,{"x":2}],)" + s + R"(,"more":true})", true},
        {R"({"entry":"Safe \u00e9\n",)" + s + "}", true, std::nullopt, "Safe \u00e9\n"},
        {"{" + s + "," + s + "}", false, {}, {}, "duplicate key"},
        {"{" + s + R"(,"lastStep":1,"lastStep":2})", false, {}, {}, "duplicate key"},
        {R"({"lastStep":1})", false, {}, {}, "totpSecret is missing"},
        {R"({"totpSecret":5})", false, {}, {}, "totpSecret is not a text"},
        {R"({"totpSecret":null})", false, {}, {}, "totpSecret is not a text"},
        {"{" + s + R"(,"lastStep":-1})", false, {}, {}, "lastStep"},
        {"{" + s + R"(,"lastStep":1.5})", false, {}, {}, "lastStep"},
        {"{" + s + R"(,"lastStep":"5"})", false, {}, {}, "lastStep"},
        {"{" + s + R"(,"lastStep":18446744073709551616})", false, {}, {}, "lastStep"},
        {"{" + s + R"(,"entry":5})", false, {}, {}, "entry is not a text"},
        {"[" + s + "]", false, {}, {}, "invalid JSON"},
        {R"(["MTIz"])", false, {}, {}, "not a JSON object"},
        {"{" + s, false, {}, {}, "unexpected end"},
        {"", false, {}, {}, "unexpected end"},
    };
    for (const auto& c : cases) {
        const auto gate = parse_gate(c.text);
        ASSERT_EQ(gate.has_value(), c.ok) << c.text;
        if (!c.ok) {
            // Only a substring is checked, so the parser may add position details.
            EXPECT_NE(gate.error().find(c.error), std::string::npos) << c.text << ": " << gate.error();
            continue;
        }
        EXPECT_EQ(gate->totp_secret.view(), kSecretBase64);
        EXPECT_EQ(gate->last_step, c.last_step) << c.text;
        EXPECT_EQ(gate->entry, c.entry) << c.text;
        // Written back, it reads the same.
        const auto again = parse_gate(gate_json(*gate).view());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->totp_secret, gate->totp_secret);
        EXPECT_EQ(again->last_step, gate->last_step);
        EXPECT_EQ(again->entry, gate->entry);
    }
}

// Only an exact base64 form decodes: no padding, a space, a changed last character before the
// padding and a stray symbol each give empty bytes.
TEST(GateJson, SecretBytesFromCanonicalBase64Only) {
    const auto bytes = gate_secret(sample_gate());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "12345678901234567890");
    for (const std::string_view bad :
         {"MTIzNDU2Nzg5MDEyMzQ1Njc4OTA", "MTIz NDU2", "MTIzNDU2Nzg5MDEyMzQ1Njc4OTB=", "!"})
        EXPECT_TRUE(gate_secret(Gate{crypto::SecretString(bad), {}, {}}).empty()) << bad;
}

// Each test gets a fresh temporary folder as the Safe folder and a random 32-byte key.
class GateFile : public testing::TempDirTest {
  protected:
    fs::path folder() const { return dir_.path(); }
    fs::path file() const { return dir_.path() / kGateFile; }
    crypto::Key32 key_{crypto::random_array<32>()};
};

TEST_F(GateFile, WrittenGateReadsBack) {
    ASSERT_TRUE(write_gate(folder(), key_, sample_gate()).has_value());
    auto gate = read_gate(folder(), key_);
    ASSERT_TRUE(gate.has_value()) << gate.error().text();
    EXPECT_EQ(gate->totp_secret.view(), kSecretBase64);
    EXPECT_EQ(gate->last_step, 56666667U);
    EXPECT_EQ(gate->entry, "Safe PYFB");

    // Rewritten with a later step and no entry: the new record replaces the old whole.
    ASSERT_TRUE(
        write_gate(folder(), key_, Gate{crypto::SecretString(kSecretBase64), 56666668, {}}).has_value());
    gate = read_gate(folder(), key_);
    ASSERT_TRUE(gate.has_value());
    EXPECT_EQ(gate->last_step, 56666668U);
    EXPECT_FALSE(gate->entry.has_value());
    // After two writes the folder holds only the gate file, with no leftover temporary.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder()), fs::directory_iterator()),
              std::vector<fs::path>{file()});
}

// A missing file gives a fixed detail; a wrong key, a bad text or the wrong seal purpose all give
// a detail starting "gate: ".
TEST_F(GateFile, UnreadableGates) {
    EXPECT_EQ(read_gate(folder(), key_).error(),
              SafeError::unreadable("the Safe's authenticator data is missing"));
    EXPECT_EQ(read_gate(folder(), key_).error().text(),
              "The Safe's data could not be read: the Safe's authenticator data is missing");

    ASSERT_TRUE(write_gate(folder(), key_, sample_gate()).has_value());
    crypto::Key32 other{crypto::random_array<32>()};
    const auto wrong_key = read_gate(folder(), other);
    ASSERT_FALSE(wrong_key.has_value());
    EXPECT_EQ(wrong_key.error().kind(), SafeError::Kind::Unreadable);
    EXPECT_TRUE(wrong_key.error().detail().starts_with("gate: ")) << wrong_key.error().detail();

    // Sealed right, but not a gate: the parser's text follows "gate: ".
    struct Case {
        std::string plain;
        std::string detail;
    };
    const std::vector<Case> cases{
        {"{\"totpSecret\":\"AAAA\",\"totpSecret\":\"AAAA\"}", "gate: duplicate key"},
        {"{\"lastStep\":3}", "gate: totpSecret is missing"},
        {"not json", "gate: invalid JSON"},
    };
    for (const auto& c : cases) {
        // Sealed with the gate's own context, so only the parse can fail.
        ASSERT_TRUE(core::seal_and_write(file(), key_, crypto::as_bytes(c.plain), kGateContext).has_value());
        const auto gate = read_gate(folder(), key_);
        ASSERT_FALSE(gate.has_value()) << c.plain;
        EXPECT_EQ(gate.error().kind(), SafeError::Kind::Unreadable);
        EXPECT_TRUE(gate.error().detail().starts_with(c.detail)) << gate.error().detail();
    }

    // Sealed for another purpose under the same key.
    const auto plain = gate_json(sample_gate());
    ASSERT_TRUE(
        core::seal_and_write(file(), key_, crypto::as_bytes(plain.view()), kIndexContext).has_value());
    EXPECT_TRUE(read_gate(folder(), key_).error().detail().starts_with("gate: "));
}

TEST_F(GateFile, OtherThingsNamedLikeTheGateAreNeverFollowedOrWaitedOn) {
    // A good gate elsewhere, for a link to point at.
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directory(elsewhere);
    ASSERT_TRUE(write_gate(elsewhere, key_, sample_gate()).has_value());

    // Each thing is made in the gate's place and removed before the next; the link points at a
    // valid gate, so a read that followed it would succeed, and a read that opened the fifo would
    // wait for a writer.
    const std::vector<std::pair<std::string, std::function<void()>>> places{
        {"folder", [&] { fs::create_directory(file()); }},
        {"link", [&] { fs::create_symlink(elsewhere / kGateFile, file()); }},
        {"dangling link", [&] { fs::create_symlink(dir_.path() / "nothing", file()); }},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }},
    };
    for (const auto& [what, make] : places) {
        make();
        const auto gate = read_gate(folder(), key_);
        ASSERT_FALSE(gate.has_value()) << what;
        EXPECT_EQ(gate.error().kind(), SafeError::Kind::Unreadable) << what;
        EXPECT_TRUE(gate.error().detail().starts_with("gate: ")) << what << ": " << gate.error().detail();
        // Removes the link itself, not its target, and the directory while it is empty.
        fs::remove(file());
    }
}

TEST_F(GateFile, AFailedWriteIsIoAndLeavesTheOldGate) {
    // A file where the folder should be.
    testing::write_file(dir_.path() / "plain", "x");
    // A regular file where the folder should be makes the write fail as Io.
    const auto no_folder = write_gate(dir_.path() / "plain", key_, sample_gate());
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error().kind(), SafeError::Kind::Io);
    EXPECT_FALSE(no_folder.error().text().empty());

    fs::create_directory(dir_.path() / "safe");
    const fs::path safe_folder = dir_.path() / "safe";
    ASSERT_TRUE(write_gate(safe_folder, key_, sample_gate()).has_value());
    using krvault::DiskStep;
    // Each step of the write fails in turn with its own errno, and the error text must equal the
    // system message for that errno.
    for (const auto& [step, error] : std::vector<std::pair<DiskStep, int>>{{DiskStep::create, EACCES},
                                                                           {DiskStep::write, ENOSPC},
                                                                           {DiskStep::sync, EIO},
                                                                           {DiskStep::rename, EIO}}) {
        // The injection lasts for this iteration only; matches() above zero proves the write
        // reached that step.
        krvault::testing::ScopedInjection failing({step, "", error});
        const auto refused = write_gate(safe_folder, key_, Gate{crypto::SecretString(kSecretBase64), 1, {}});
        ASSERT_FALSE(refused.has_value()) << static_cast<int>(step);
        EXPECT_EQ(refused.error(), SafeError::io(std::error_code(error, std::system_category()).message()));
        EXPECT_GT(failing.matches(), 0);
    }
    // After four refused writes the first gate still reads back, and the folder holds nothing
    // else.
    EXPECT_EQ(read_gate(safe_folder, key_)->last_step, 56666667U);
    EXPECT_EQ(krvault::testing::names_in(safe_folder), std::vector<std::string>{"gate.sealed"});
}

}  // namespace
}  // namespace kelvaris::safe
