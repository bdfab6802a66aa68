// The Safe's authenticator: HOTP against the published vectors, the code check's cleaning, steps
// and replay guard, entry names, new secrets and the enrolment record.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "crypto/secret.hpp"
#include "safe/gate.hpp"

namespace kelvaris::safe {
namespace {

using crypto::HashAlgorithm;

// Copies the raw bytes of the text into a secret, so test keys can be written as ASCII strings;
// the key is exactly as long as the text.
crypto::SecretBytes secret_of(std::string_view text) {
    const auto bytes = crypto::as_bytes(text);
    return {bytes.begin(), bytes.end()};
}

// The twenty-digit key shared by the HOTP vectors and the SHA-1 time-based vectors below.
const crypto::SecretBytes kRfcSecret = secret_of("12345678901234567890");

// Gives the six-digit code a user would type for a step. The modulo keeps the six low decimal
// digits and "%06u" pads them with leading zeros, so 1284755224 becomes "755224" and a value of 5
// would become "000005". The buffer holds six digits and the terminator.
std::string code_at(std::uint64_t step) {
    char text[8];
    std::snprintf(text, sizeof text, "%06u", hotp(HashAlgorithm::sha1, kRfcSecret, step) % 1000000);
    return text;
}

TEST(Hotp, MatchesTheHotpVectors) {
    const std::vector<std::uint32_t> expected{755224, 287082, 359152, 969429, 338314,
                                              254676, 287922, 162583, 399871, 520489};
    // The loop variable is both the HOTP counter and the index into the expected list; streaming
    // it names the counter that failed.
    for (std::uint64_t counter = 0; counter < expected.size(); ++counter)
        EXPECT_EQ(hotp(HashAlgorithm::sha1, kRfcSecret, counter) % 1000000, expected[counter]) << counter;
    // Without the modulo, hotp returns the whole truncated value; 1284755224 % 1000000 is 755224,
    // which is expected[0].
    EXPECT_EQ(hotp(HashAlgorithm::sha1, kRfcSecret, 0), 1284755224U);  // the whole truncated value
}

// Each hash gets a key as long as its own output: 20, 32 and 64 bytes.
TEST(Hotp, MatchesTheTimeBasedVectorsForEachHash) {
    const auto sha256_key = secret_of("12345678901234567890123456789012");
    const auto sha512_key = secret_of("1234567890123456789012345678901234567890123456789012345678901234");
    struct Case {
        std::uint64_t seconds;
        std::uint32_t sha1, sha256, sha512;
    };
    // Eight-digit codes; the last time is past what 32 bits can hold, so it checks that seconds
    // and steps stay 64-bit.
    const std::vector<Case> cases{
        {59, 94287082, 46119246, 90693936},         {1111111109, 7081804, 68084774, 25091201},
        {1111111111, 14050471, 67062674, 99943326}, {1234567890, 89005924, 91819424, 93441116},
        {2000000000, 69279037, 90698825, 38618901}, {20000000000, 65353130, 77737706, 47863826},
    };
    for (const auto& c : cases) {
        // Thirty-second steps: 59 gives step 1, and 1111111109 gives step 37037036 with 29 seconds
        // left over.
        const std::uint64_t step = c.seconds / 30;
        // These are compared as numbers, so an expected value such as 7081804 stands for the
        // eight-digit code "07081804".
        EXPECT_EQ(hotp(HashAlgorithm::sha1, kRfcSecret, step) % 100000000, c.sha1) << c.seconds;
        EXPECT_EQ(hotp(HashAlgorithm::sha256, sha256_key, step) % 100000000, c.sha256) << c.seconds;
        EXPECT_EQ(hotp(HashAlgorithm::sha512, sha512_key, step) % 100000000, c.sha512) << c.seconds;
    }
}

// A typed form of the right code: each 'd' takes the code's next digit.
std::string typed_as(std::string_view pattern, std::string_view code) {
    std::string out;
    std::size_t next = 0;
    // Every other pattern character, including each byte of a multi-byte UTF-8 character, is
    // copied as it is, since none of them equals 'd'. The pattern must not hold more 'd's than the
    // code has digits, or code[next++] reads past its end.
    for (const char ch : pattern) out += ch == 'd' ? code[next++] : ch;
    return out;
}

TEST(TotpCheck, CleansWhiteSpaceAndHyphensAndRefusesAnythingElse) {
    // 1700000010 is exactly 30 × 56666667, so the check runs at the first second of step t.
    const std::uint64_t seconds = 1'700'000'010;
    const std::uint64_t t = seconds / 30;
    const std::string code = code_at(t);
    struct Case {
        std::string pattern;
        bool accepted;
    };
    // Accepted patterns split the six digits only with hyphens or Unicode White_Space, at the ends
    // or in between. Refused patterns have too few or too many digits, another character, a
    // look-alike that is neither white space nor the hyphen, bytes that are not UTF-8, or no
    // digits at all.
    const std::vector<Case> cases{
        {"dddddd", true},
        {"ddd ddd", true},
        {"ddd-ddd", true},
        {"dd dd dd", true},
        {" dddddd ", true},
        {"-dddddd-", true},
        {"\tddd\r\nddd\v\f", true},
        {"ddd\u00A0ddd", true},
        {"ddd\u0085ddd", true},
        {"ddd\u1680ddd", true},
        {"ddd\u2000dd\u200Ad", true},
        {"ddd\u2028\u2029ddd", true},
        {"ddd\u202F\u205F\u3000ddd", true},
        {"ddddd", false},
        {"dddddd0", false},
        {"ddd a ddd", false},
        {"ddd_ddd", false},
        {"ddd\u200Bddd", false},  // zero width space is not white space
        {"ddd\u2212ddd", false},  // minus sign is not the hyphen
        {"ddd\xFF"
         "ddd",
         false},  // not UTF-8
        {"", false},
        {" - ", false},
    };
    for (const auto& c : cases) {
        // With no last step there is no replay guard. Every refusal must come back as a format
        // failure, never as wrong, so the form is judged before any code is compared.
        const auto result = check_totp_code(kRfcSecret, typed_as(c.pattern, code), seconds, std::nullopt);
        if (c.accepted) {
            ASSERT_TRUE(result.has_value()) << c.pattern;
            // A match returns the step it matched, which here is the current one.
            EXPECT_EQ(*result, t) << c.pattern;
        } else {
            ASSERT_FALSE(result.has_value()) << c.pattern;
            EXPECT_EQ(result.error(), TotpFailure::format) << c.pattern;
        }
    }
    // Six digits that are not ASCII: full-width and Arabic-Indic.
    for (const std::string typed : {"１２３４５６", "\u0661\u0662\u0663\u0664\u0665\u0666"}) {
        // These are numeric characters, but only ASCII digits count as a code.
        const auto result = check_totp_code(kRfcSecret, typed, seconds, std::nullopt);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), TotpFailure::format);
    }
}

TEST(TotpCheck, TriesOneStepEitherSideAndGuardsAgainstReplay) {
    const std::uint64_t seconds = 1'700'000'010;
    const std::uint64_t t = seconds / 30;
    std::set<std::string> distinct;
    // Steps t-2 to t+2 cover the window and one step beyond it on each side. If two of them shared
    // a code, a case below could pass or fail on the wrong step.
    for (std::uint64_t step = t - 2; step <= t + 2; ++step) distinct.insert(code_at(step));
    ASSERT_EQ(distinct.size(), 5U) << "the fixture needs five different codes";

    struct Case {
        std::int64_t offset;  // of the step whose code is typed
        std::optional<std::uint64_t> last_step;
        Expected<std::uint64_t, TotpFailure> expected;
    };
    // The window is t-1 to t+1. A matching step at or below last_step is used, and a code that
    // only matches outside the window is wrong. So {-1, t} is used because t-1 ≤ t, {1, t} passes
    // with t+1, {1, t+1} is used, and {2, t} is wrong because t+2 is never tried.
    const std::vector<Case> cases{
        {-1, std::nullopt, t - 1},
        {0, std::nullopt, t},
        {1, std::nullopt, t + 1},
        {-2, std::nullopt, unexpected(TotpFailure::wrong)},
        {2, std::nullopt, unexpected(TotpFailure::wrong)},
        {0, t, unexpected(TotpFailure::used)},
        {-1, t, unexpected(TotpFailure::used)},
        {1, t, t + 1},
        {0, t - 1, t},
        {1, t + 1, unexpected(TotpFailure::used)},
        {2, t, unexpected(TotpFailure::wrong)},
    };
    for (const auto& c : cases) {
        const std::string typed =
            code_at(static_cast<std::uint64_t>(static_cast<std::int64_t>(t) + c.offset));
        const auto result = check_totp_code(kRfcSecret, typed, seconds, c.last_step);
        // Presence is compared first, so the value or error below is only read when both sides
        // agree.
        ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.offset;
        if (result)
            EXPECT_EQ(*result, *c.expected) << c.offset;
        else
            EXPECT_EQ(result.error(), c.expected.error()) << c.offset;
    }
}

TEST(TotpCheck, AtTimeZeroTriesOnlyStepsZeroAndOne) {
    // Seconds 0 and 29 both fall in step 0. There is no step below it to try, so only steps 0 and
    // 1 are tried and step 2's code is wrong. A last step of 0 makes step 0's code used.
    for (const std::uint64_t seconds : {0ULL, 29ULL}) {
        EXPECT_EQ(check_totp_code(kRfcSecret, code_at(0), seconds, std::nullopt).value(), 0U);
        EXPECT_EQ(check_totp_code(kRfcSecret, code_at(1), seconds, std::nullopt).value(), 1U);
        EXPECT_EQ(check_totp_code(kRfcSecret, code_at(2), seconds, std::nullopt).error(), TotpFailure::wrong);
        EXPECT_EQ(check_totp_code(kRfcSecret, code_at(0), seconds, 0).error(), TotpFailure::used);
    }
}

TEST(TotpCheck, Texts) {
    // A code in the wrong form and a wrong code get the same text, so the message does not tell
    // which it was; only a replay has its own text.
    EXPECT_EQ(totp_error_text(TotpFailure::format), "That authenticator code is not right.");
    EXPECT_EQ(totp_error_text(TotpFailure::wrong), "That authenticator code is not right.");
    EXPECT_EQ(totp_error_text(TotpFailure::used),
              "That authenticator code was already used. Wait for the next one.");
}

TEST(EntryName, IsSafeAndFourBase32CharactersOfTheSecretsDigest) {
    EXPECT_EQ(authenticator_entry_name(kRfcSecret), "Safe PYFB");
    EXPECT_EQ(authenticator_entry_name(crypto::SecretBytes(20, 0)), "Safe M5UA");
    // For 200 random secrets, the name is "Safe " followed by four base32 characters, 9 characters
    // in all.
    for (int i = 0; i < 200; ++i) {
        const auto secret = new_totp_secret({});
        ASSERT_EQ(secret.size(), kTotpSecretSize);
        const std::string name = authenticator_entry_name(secret);
        ASSERT_EQ(name.size(), 9U);
        EXPECT_EQ(name.substr(0, 5), "Safe ");
        // The search starts at index 5 and gives npos only if every character after "Safe " is in
        // the base32 alphabet.
        EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 5), std::string::npos) << name;
    }
}

TEST(EntryName, Base32OfTheSecret) {
    // The output has no '=' padding: 20 bytes give 160 / 5 = 32 characters, and the one byte "f"
    // gives "MY".
    EXPECT_EQ(base32_encode(kRfcSecret), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    EXPECT_EQ(base32_encode(crypto::as_bytes("f")), "MY");
    EXPECT_EQ(base32_encode({}), "");
}

TEST(NewSecret, NeverHasAnAvoidedName) {
    // Half of all names are avoided, so about every other draw is thrown back.
    std::vector<std::string> avoid;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    // Avoiding every name whose first character is in the alphabet's first 16 covers 16 × 32³ =
    // 524288 of the 32⁴ = 1048576 possible names.
    for (const char a : alphabet.substr(0, 16))
        for (const char b : alphabet)
            for (const char c : alphabet)
                for (const char d : alphabet) avoid.push_back(std::string("Safe ") + a + b + c + d);
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        const auto secret = new_totp_secret(avoid);
        const std::string name = authenticator_entry_name(secret);
        // The first base32 character of the name must come from the alphabet's second half, which
        // is the one not avoided.
        EXPECT_GE(alphabet.find(name[5]), 16U) << name;
        seen.insert(name);
    }
    // Names drawn before and then avoided do not come back.
    const std::vector<std::string> earlier(seen.begin(), seen.end());
    for (int i = 0; i < 64; ++i) {
        const std::string name = authenticator_entry_name(new_totp_secret(earlier));
        EXPECT_FALSE(seen.contains(name)) << name;
    }
}

TEST(Enrolment, BuildsTheLinkTheGroupedSecretAndTheEntries) {
    // A fresh state has no pending enrolment, so no record can be built.
    core::SafeInner state;
    EXPECT_EQ(build_enrolment(state).error(), SafeError::not_set_up());

    state.pending.emplace();
    state.pending->secret = kRfcSecret;
    state.pending->reset = true;
    state.pending->old_entry = "Safe ABCD";
    state.dropped_entries = {"Safe AAAA", "Safe BBBB"};
    const auto enrolment = build_enrolment(state);
    ASSERT_TRUE(enrolment.has_value());
    // The space in the entry name is written as %20 in the label. The secret is the unpadded
    // base32 of the pending secret, and the algorithm, digits and period are the SHA-1, six-digit,
    // thirty-second settings the check above uses.
    EXPECT_EQ(enrolment->uri,
              "otpauth://totp/Kelvaris:Safe%20PYFB?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
              "&issuer=Kelvaris&algorithm=SHA1&digits=6&period=30");
    // The secret is split into eight groups of four with single spaces: 32 + 7 = 39 characters.
    EXPECT_EQ(enrolment->secret, "GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ");
    EXPECT_EQ(enrolment->secret.size(), 39U);
    EXPECT_EQ(enrolment->entry, "Safe PYFB");
    EXPECT_TRUE(enrolment->reset);
    EXPECT_EQ(enrolment->old_entry, "Safe ABCD");
    // The dropped entries come through as unused, in their order.
    EXPECT_EQ(enrolment->unused, (std::vector<std::string>{"Safe AAAA", "Safe BBBB"}));
    EXPECT_TRUE(enrolment->qr_svg.starts_with("<?xml version=\"1.0\" standalone=\"yes\"?>"));

    // With no reset, no old entry and nothing dropped, those fields of the record come back empty.
    state.pending->reset = false;
    state.pending->old_entry.reset();
    state.dropped_entries.clear();
    const auto fresh = build_enrolment(state);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_FALSE(fresh->reset);
    EXPECT_FALSE(fresh->old_entry.has_value());
    EXPECT_TRUE(fresh->unused.empty());
}

}  // namespace
}  // namespace kelvaris::safe
