// Frozen Safe files: written once by this program and kept in the repository, so that any drift of
// the header, the key hierarchy, the index, the gate, the rotation journal or the recovery kit
// makes these tests fail. Each file opens with the inputs listed in vectors/index.json, and every
// text the program writes deterministically is rebuilt byte for byte from what was read.
//
// vectors/index.json is one object: "deviceKey" (hex, 64 bytes), "safeKey" (hex), the answers
// ("password", "question", "answer", "toys"), "journalKeys" (hex keys of rotate.sealed, most recent
// first), "recoveryCode" (the kit's code as the user wrote it), "entry" (the gate's entry name),
// and "notes". New vectors are written by the disabled test SafeVectorGenerator.DISABLED_WriteAll
// into the folder named by KELVARIS_SAFE_VECTORS_OUT, then copied in by hand. Never regenerate the
// existing ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "core/sealed_file.hpp"
#include "core/state/safe.hpp"
#include "crypto/secret.hpp"
#include "crypto/secret_codec.hpp"
#include "krvault/atomic_file.hpp"
#include "krvault/key.hpp"
#include "krvault/seal.hpp"
#include "safe/contexts.hpp"
#include "safe/gate.hpp"
#include "safe/index.hpp"
#include "safe/keys.hpp"
#include "safe/open.hpp"
#include "safe/setup.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// The folder comes from a build-time definition, so the tests read the committed files and not a
// copy in the working directory.
const fs::path kVectors = KELVARIS_SAFE_VECTORS_DIR;

// Decodes hex into an N-byte secret array; on bad hex or a wrong length it records a non-fatal
// failure and returns a default array, so the test goes on and fails visibly instead of aborting
// the whole read.
template <std::size_t N>
crypto::SecretArray<N> from_hex(const std::string& hex) {
    const auto decoded = codec::hex_decode(hex);
    if (!decoded || decoded->size() != N) {
        ADD_FAILURE() << "not " << N << " hex bytes: " << hex;
        return {};
    }
    return crypto::SecretArray<N>(std::span<const std::uint8_t, N>(decoded->data(), N));
}

// The inputs listed in index.json, in memory; the free-text "notes" have no field here.
struct Inputs {
    DeviceKey device_key;
    crypto::Key32 safe_key;
    SafeSecrets secrets;
    std::vector<crypto::Key32> journal_keys;
    std::string recovery_code;
    std::string entry;
};

// Every key is read with at(), which throws on a missing key; toys must hold at least three
// numbers and only the first three are used; journal keys keep their file order, most recent
// first.
Inputs read_inputs(const nlohmann::json& index) {
    Inputs inputs;
    inputs.device_key = from_hex<64>(index.at("deviceKey").get<std::string>());
    inputs.safe_key = from_hex<32>(index.at("safeKey").get<std::string>());
    inputs.secrets.password = crypto::SecretString(index.at("password").get<std::string>());
    inputs.secrets.question = index.at("question").get<std::uint32_t>();
    inputs.secrets.answer = crypto::SecretString(index.at("answer").get<std::string>());
    const auto toys = index.at("toys").get<std::vector<std::uint32_t>>();
    for (std::size_t i = 0; i < 3; ++i) inputs.secrets.toys[i] = toys.at(i);
    for (const auto& key : index.at("journalKeys"))
        inputs.journal_keys.push_back(from_hex<32>(key.get<std::string>()));
    inputs.recovery_code = index.at("recoveryCode").get<std::string>();
    inputs.entry = index.at("entry").get<std::string>();
    return inputs;
}

// Each test reads index.json again, so no test depends on another's inputs.
class SafeVectors : public ::testing::Test {
  protected:
    void SetUp() override {
        inputs_ = read_inputs(nlohmann::json::parse(read_file(kVectors / "index.json")));
    }

    // Opens a sealed vector without following links and under the record-file size bound; both the
    // outer and the inner result must hold a value, and otherwise the test is marked failed and
    // empty bytes are returned so the parse that follows also fails.
    crypto::SecretBytes open(std::string_view file, std::span<const std::uint8_t, 32> key,
                             std::string_view context) const {
        auto opened = core::read_sealed_file(kVectors / file, key, context, krvault::Follow::never,
                                             core::SizeBound::record_file);
        EXPECT_TRUE(opened && *opened) << file;
        if (!opened || !*opened) return {};
        return std::move(**opened);
    }

    Inputs inputs_;
};

// Views the bytes as text without copying; the view is only valid while the bytes it points into
// live.
std::string_view text_of(const crypto::SecretBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST_F(SafeVectors, TheHeaderOpensWithTheAnswersAndIsWrittenAgainByteForByte) {
    const std::string text = read_file(kVectors / "safe.json");
    auto header = parse_header(text);
    ASSERT_TRUE(header) << header.error().text();
    // Writing the parsed header back must give the stored text exactly, so any change to field
    // order, spacing or encoding fails here.
    EXPECT_EQ(header_json(*header), text);

    // The stored check must equal the value derived from the device key's first half, the same
    // half that unwraps the Safe key.
    const auto check = decode_device_check(header->device_check);
    const auto expected = device_check_value(first_half(inputs_.device_key));
    EXPECT_EQ(std::vector<std::uint8_t>(expected.begin(), expected.end()), check);

    auto key = unwrap_safe_key(*header, inputs_.secrets, first_half(inputs_.device_key));
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_TRUE(crypto::constant_time_equal(key->span(), inputs_.safe_key.span()));

    // The answers are folded as the setup folded them; the password is not.
    SafeSecrets other = inputs_.secrets;
    // Leading and trailing spaces around the answer still unwrap the key, because the answer is
    // folded before derivation.
    other.answer = crypto::SecretString(std::string("  ") + std::string(other.answer.view()) + " ");
    EXPECT_TRUE(unwrap_safe_key(*header, other, first_half(inputs_.device_key)));
    other = inputs_.secrets;
    // A single trailing space on the password changes the derived key and is reported as
    // WrongAnswers, so the password is not space-folded.
    other.password = crypto::SecretString(std::string(other.password.view()) + " ");
    auto wrong = unwrap_safe_key(*header, other, first_half(inputs_.device_key));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), SafeError::Kind::WrongAnswers);
}

TEST_F(SafeVectors, TheIndexOpensWithEveryRecordKindAndIsWrittenAgainByteForByte) {
    const crypto::SecretBytes plain = open(kIndexFile, inputs_.safe_key.span(), kIndexContext);
    auto index = parse_index_json(text_of(plain));
    ASSERT_TRUE(index) << index.error();
    // Sealed index text must also rebuild byte for byte from what was parsed.
    EXPECT_EQ(write_index_json(*index).view(), text_of(plain));

    // The generator wrote two items with the folder second carrying left data, two logins with a
    // TOTP key on the first, and one interrupted move and one damaged name; these checks confirm
    // each kind survived parsing.
    ASSERT_EQ(index->items.size(), 2u);
    EXPECT_EQ(index->items[1].kind, core::EntryKind::folder);
    ASSERT_TRUE(index->items[1].left);
    ASSERT_EQ(index->logins.size(), 2u);
    EXPECT_TRUE(index->logins[0].totp_secret);
    EXPECT_FALSE(index->interrupted.empty());
    EXPECT_FALSE(index->damaged.empty());
}

TEST_F(SafeVectors, TheGateOpensUnderTheDeviceKeysSecondHalfAndIsWrittenAgainByteForByte) {
    // The gate is sealed under the device key's second half, not the Safe key, so it can be read
    // before any answers are given.
    const crypto::SecretBytes plain = open(kGateFile, second_half(inputs_.device_key), kGateContext);
    auto gate = parse_gate(text_of(plain));
    ASSERT_TRUE(gate) << gate.error();
    EXPECT_EQ(gate_json(*gate).view(), text_of(plain));
    ASSERT_TRUE(gate->entry);
    EXPECT_EQ(*gate->entry, inputs_.entry);

    // read_gate must reach the same content from the folder, and the entry name derived from its
    // TOTP secret must match the one recorded in index.json.
    auto read = read_gate(kVectors, second_half(inputs_.device_key));
    ASSERT_TRUE(read) << read.error().text();
    const auto secret = codec::base64_decode_secret(read->totp_secret.view());
    ASSERT_TRUE(secret);
    EXPECT_EQ(authenticator_entry_name(*secret), inputs_.entry);
}

TEST_F(SafeVectors, TheJournalHoldsItsKeysMostRecentFirst) {
    const crypto::SecretBytes plain = open(kRotateFile, inputs_.safe_key.span(), kRotateContext);
    // The generator concatenated each journal key's 32 bytes, newer first; split_keys must return
    // them in that order.
    const std::vector<crypto::Key32> keys = split_keys(plain);
    ASSERT_EQ(keys.size(), inputs_.journal_keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_TRUE(crypto::constant_time_equal(keys[i].span(), inputs_.journal_keys[i].span())) << i;
    }
}

TEST_F(SafeVectors, TheKitOpensWithItsRecoveryCodeAndIsWrittenAgainByteForByte) {
    const std::string text = read_file(kVectors / "recovery-kit.txt");
    // The kit is stored with CRLF line ends, so a copy whose line ends were turned into bare LF
    // fails here before the byte comparison.
    ASSERT_NE(text.find("\r\n"), std::string::npos);
    auto kit = read_kit(text);
    ASSERT_TRUE(kit) << kit.error().text();
    EXPECT_EQ(safe_kit_text(*kit, inputs_.entry).view(), text);

    // The recovery code as written by the user is parsed first; the parsed code unwraps the kit's
    // wrap to the Safe key.
    const auto code = krvault::parse_recovery_key(inputs_.recovery_code);
    ASSERT_TRUE(code);
    const auto wrapped = codec::base64_decode_secret(kit->wrap);
    ASSERT_TRUE(wrapped);
    auto key = krvault::unwrap_key(*wrapped, code->view());
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_TRUE(crypto::constant_time_equal(key->span(), inputs_.safe_key.span()));

    // The kit's TOTP secret is sealed under the Safe key, so it only opens after the recovery code
    // has unwrapped that key.
    const auto sealed = codec::base64_decode_secret(kit->totp);
    ASSERT_TRUE(sealed);
    auto secret = krvault::open_sealed(key->span(), *sealed, kKitTotpContext);
    ASSERT_TRUE(secret);
    EXPECT_EQ(authenticator_entry_name(*secret), inputs_.entry);
}

// ---- the generator ---------------------------------------------------------------------------

void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // ASSERT_TRUE inside this helper returns only from the helper; a failed write is still
    // reported as a test failure.
    ASSERT_TRUE(krvault::write_atomic(path, bytes));
}

// Disabled by its name, so it runs only when disabled tests are requested, and then only with the
// output folder set.
TEST(SafeVectorGenerator, DISABLED_WriteAll) {
    const char* out_env = std::getenv("KELVARIS_SAFE_VECTORS_OUT");
    if (out_env == nullptr || *out_env == '\0')
        GTEST_SKIP() << "set KELVARIS_SAFE_VECTORS_OUT to a new folder";
    const fs::path out = out_env;
    fs::create_directories(out);

    Inputs inputs;
    // Fixed byte patterns: the device key runs 0x40 to 0x7F and the Safe key 0xA0 to 0xBF, so the
    // outputs are reproducible.
    for (std::size_t i = 0; i < 64; ++i) inputs.device_key[i] = static_cast<std::uint8_t>(0x40 + i);
    for (std::size_t i = 0; i < 32; ++i) inputs.safe_key[i] = static_cast<std::uint8_t>(0xA0 + i);
    // "Cafe" with a combining acute: NFC makes it one character.
    inputs.secrets.password = crypto::SecretString("Cafe\xCC\x81 Tr3s-Long Passphrase!");
    inputs.secrets.question = 3;
    // Full-width letters, upper case and runs of spaces, all folded away.
    inputs.secrets.answer = crypto::SecretString("  \xEF\xBC\xA6luffy   THE  Cat\xE2\x80\x83");
    // The toys in the order setup takes them; the unlock tests show the same numbers in another
    // order are wrong.
    inputs.secrets.toys = {7, 2, 19};
    crypto::Key32 older;
    // Cycles through multiples of 0x11: i = 0 gives 0x00, i = 14 gives 0xEE and i = 15 starts over
    // at 0x00.
    for (std::size_t i = 0; i < 32; ++i) older[i] = static_cast<std::uint8_t>(0x11 * (i % 15));
    crypto::Key32 oldest;
    // Counts down from 0xFF at i = 0 to 0xE0 at i = 31.
    for (std::size_t i = 0; i < 32; ++i) oldest[i] = static_cast<std::uint8_t>(255 - i);
    // Most recent first, the order index.json and split_keys use.
    inputs.journal_keys = {older, oldest};

    // One fixed id is used for the key wrapping, the header and the kit, so the vectors do not
    // depend on randomness beyond what the seals add.
    const std::string id = "0123456789abcdef01234567";
    const core::KdfParams params{64, 1, 1};
    // The Safe key is wrapped under the answers and the device key's first half; the resulting
    // salt and wrapped key go into the header as base64.
    auto wrapped = wrap_safe_key(inputs.secrets, first_half(inputs.device_key), id, params, inputs.safe_key);
    ASSERT_TRUE(wrapped);
    core::Header header;
    header.id = id;
    // A fixed creation time keeps the header text the same on every run.
    header.created_at = 1765000000123;
    header.kdf = params;
    header.salt = codec::base64_encode(wrapped->salt);
    header.wrapped_sk = codec::base64_encode(wrapped->wrapped_sk);
    const auto check = device_check_value(first_half(inputs.device_key));
    header.device_check = codec::base64_encode(check);
    const std::string header_text = header_json(header);
    write_bytes(out / kHeaderFile, crypto::as_bytes(header_text));

    core::Index index;
    // The string literal is split after the \x9C escape because a hex escape would otherwise
    // swallow the hex letters of "day" that follow it.
    core::Item photo{"i-00112233445566aa",
                     "Beach \xE2\x80\x9C"
                     "day\xE2\x80\x9D.jpg",
                     core::EntryKind::file,
                     1765000001000,
                     {},
                     false,
                     std::nullopt};
    photo.files.push_back({"f-00112233445566ab",
                           "Beach \xE2\x80\x9C"
                           "day\xE2\x80\x9D.jpg",
                           123456, "0123456789abcdef0123456789abcdef", core::Media::photo, std::nullopt,
                           "fedcba9876543210fedcba9876543210", false});
    core::Item folder{"i-00112233445566ac",
                      "Tax \xC3\xA9t\xC3\xA9 2025",
                      core::EntryKind::folder,
                      1765000002000,
                      {},
                      true,
                      core::Left{3, "/home/u/Documents/Tax \xC3\xA9t\xC3\xA9 2025"}};
    // This file carries a path outside the Safe and the final true, matching the notes' file
    // marked damaged, whose name also appears in index.damaged.
    folder.files.push_back({"f-00112233445566ad", "2025/q1/receipt.pdf", 42,
                            "00000000000000000000000000000001", core::Media::other,
                            "/home/u/Documents/Tax \xC3\xA9t\xC3\xA9 2025/2025/q1/receipt.pdf", std::nullopt,
                            true});
    folder.files.push_back({"f-00112233445566ae", "clip.webm", 0, "00000000000000000000000000000002",
                            core::Media::video, std::nullopt, std::nullopt, false});
    index.items = {photo, folder};
    core::Login mail;
    mail.id = "l-00112233445566af";
    mail.title = "Mail \xE6\x97\xA5\xE6\x9C\xAC";
    mail.url = "https://mail.example.org/login?x=\"1\"";
    mail.username = crypto::SecretString("j\xC3\xBCrgen@example.org");
    // The backslash, quote, tab and control character force write_index_json to escape, so the
    // byte-for-byte rebuild also covers escaping.
    mail.password = crypto::SecretString("p\\a\"ss\tw\xE2\x82\xACrd");
    mail.notes = crypto::SecretString("line one\nline two\x01");
    mail.totp_secret = crypto::SecretString("JBFHX9CSUMMI2IFV");
    mail.updated = 1765000003000;
    core::Login bank;
    bank.id = "l-00112233445566b0";
    bank.title = "Bank";
    bank.updated = 1765000004000;
    index.logins = {mail, bank};
    index.interrupted = {{"Holiday", 2, "/home/u/Pictures/Holiday"}};
    index.damaged = {"Tax \xC3\xA9t\xC3\xA9 2025/2025/q1/receipt.pdf"};
    // Sealed under the Safe key with the index context, the same pair the index test opens it
    // with.
    const crypto::SecretString index_text = write_index_json(index);
    write_bytes(out / kIndexFile,
                krvault::seal(inputs.safe_key.span(), crypto::as_bytes(index_text.view()), kIndexContext));

    // A 20-byte secret from 0x30 rising by 3 to 0x69 at i = 19; its entry name is derived rather
    // than typed in, and recorded for the tests.
    crypto::SecretBytes secret(20);
    for (std::size_t i = 0; i < 20; ++i) secret[i] = static_cast<std::uint8_t>(0x30 + 3 * i);
    inputs.entry = authenticator_entry_name(secret);
    Gate gate{codec::base64_encode_secret(secret), 58833333, inputs.entry};
    const crypto::SecretString gate_text = gate_json(gate);
    // The gate uses the device key's second half, keeping it separate from the first half that the
    // header's wrapping and check use.
    write_bytes(out / kGateFile, krvault::seal(second_half(inputs.device_key),
                                               crypto::as_bytes(gate_text.view()), kGateContext));

    // The journal is the keys' raw 32-byte blocks end to end, in the order of journal_keys.
    crypto::SecretBytes journal;
    for (const auto& key : inputs.journal_keys) journal.insert(journal.end(), key.data(), key.data() + 32);
    write_bytes(out / kRotateFile, krvault::seal(inputs.safe_key.span(), journal, kRotateContext));

    inputs.recovery_code = "0123-4567-89AB-CDEF-GHJK-MNPQ";
    const auto code = krvault::parse_recovery_key(inputs.recovery_code);
    ASSERT_TRUE(code);
    // The kit wraps the Safe key under the parsed recovery code at cost {1024, 1, 1}, the cost the
    // notes record.
    auto kit_wrap = krvault::wrap_key_with_cost(inputs.safe_key.span(), code->view(), {1024, 1, 1});
    ASSERT_TRUE(kit_wrap);
    core::Kit kit;
    kit.id = id;
    kit.wrap = codec::base64_encode(*kit_wrap);
    kit.totp = codec::base64_encode(krvault::seal(inputs.safe_key.span(), secret, kKitTotpContext));
    kit.created = 1765000000;
    const crypto::SecretString kit_text = safe_kit_text(kit, inputs.entry);
    write_bytes(out / "recovery-kit.txt", crypto::as_bytes(kit_text.view()));

    // ordered_json keeps insertion order, so index.json lists its keys in the order written here.
    nlohmann::ordered_json manifest;
    manifest["deviceKey"] = codec::hex_encode(std::span<const std::uint8_t>(inputs.device_key.data(), 64));
    manifest["safeKey"] = codec::hex_encode(std::span<const std::uint8_t>(inputs.safe_key.data(), 32));
    manifest["password"] = std::string(inputs.secrets.password.view());
    manifest["question"] = inputs.secrets.question;
    manifest["answer"] = std::string(inputs.secrets.answer.view());
    manifest["toys"] = inputs.secrets.toys;
    manifest["journalKeys"] = nlohmann::ordered_json::array();
    for (const auto& key : inputs.journal_keys) {
        manifest["journalKeys"].push_back(codec::hex_encode(std::span<const std::uint8_t>(key.data(), 32)));
    }
    manifest["recoveryCode"] = inputs.recovery_code;
    manifest["entry"] = inputs.entry;
    // The notes describe each file for readers and are not read back by read_inputs.
    manifest["notes"] = {
        "safe.json: KDF {64, 1, 1}; the password needs NFC, the answer NFKC, lower-casing and space folding",
        "index.sealed: a photo item being re-keyed, a recovered folder item with files left outside, a file "
        "moving in and marked damaged, a video, a login with a TOTP key and text that needs escaping, a bare "
        "login, an interrupted move and a damaged name",
        "gate.sealed: sealed under the device key's second half, with a last step and the entry name",
        "rotate.sealed: two journal keys under the Safe key",
        "recovery-kit.txt: CRLF line ends; its wrap opens with the recovery code at cost {1024, 1, 1}"};
    // Two-space indentation and a final newline make the manifest the same text on every run.
    const std::string manifest_text = manifest.dump(2) + "\n";
    write_bytes(out / "index.json", crypto::as_bytes(manifest_text));
}

}  // namespace
}  // namespace kelvaris::safe
