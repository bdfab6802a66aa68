// Two-factor setup keys: what each pasted key or link gives, the lenient Base32 and the query
// reader, and that a key this program writes reads back to the same secret.
#include "safe/totp_setup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "safe/gate.hpp"

namespace kelvaris::safe {
namespace {

using crypto::HashAlgorithm;

// The error messages are compared whole, so any change of wording must be made here as well.
const std::string kBadKey =
    "That two-factor key does not look right. Paste the setup key the site showed (letters A\u2013Z "
    "and digits 2\u20137), or its otpauth:// link.";
const std::string kHotp =
    "That is a counter-based (HOTP) two-factor link. Kelvaris makes time-based codes only: keep this "
    "one in your authenticator app.";
const std::string kNotTotp = "That otpauth:// link is not a time-based (TOTP) one.";
const std::string kSteam =
    "That two-factor link is for Steam Guard codes, which Kelvaris does not make: keep it in your "
    "authenticator app.";

// The rejected value appears in the message as read after percent-decoding and upper-casing: "md5"
// shows as "MD5", and a leading space is kept.
std::string algorithm_text(std::string_view value) {
    return "That two-factor link asks for " + std::string(value) +
           " codes; Kelvaris makes SHA-1, SHA-256 and SHA-512 ones.";
}
// The digits value is shown trimmed of white space, e.g. "%2012%20" shows as "12".
std::string digits_text(std::string_view value) {
    return "That two-factor link asks for " + std::string(value) +
           "-digit codes; Kelvaris makes 6, 7 or 8-digit ones.";
}
std::string period_text(std::string_view value) {
    return "That two-factor link asks for a new code every " + std::string(value) +
           " seconds, which Kelvaris cannot make.";
}

// "1234567890" and "12345678901234567890" in Base32.
constexpr std::string_view kKey10 = "GEZDGNBVGY3TQOJQ";
// Sixteen Base32 characters carry 16 × 5 = 80 bits, or 10 bytes. Fifteen carry 75 bits, which is
// only 9 bytes, and that is refused.
constexpr std::string_view kKey20 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// The defaults are what a link that leaves out a parameter is expected to give: a 30-second
// period, 6 digits and SHA-1.
struct Params {
    std::string secret;
    std::uint64_t period = 30;
    std::uint32_t digits = 6;
    HashAlgorithm algorithm = HashAlgorithm::sha1;
};
// expected holds either the parameters a text must give or the exact message it must fail with.
struct SetupCase {
    std::string name;
    std::string text;
    std::variant<Params, std::string> expected;
};

// The label takes no part in parsing. with_key10 puts a valid secret first, so a case tests only
// the parameter it adds.
std::string link(std::string_view query) {
    return "otpauth://totp/Site:me@example.com?" + std::string(query);
}
std::string with_key10(std::string_view query) {
    return link("secret=" + std::string(kKey10) + "&" + std::string(query));
}

std::vector<SetupCase> setup_cases() {
    const Params ten{"1234567890"};
    const std::string megabyte(1 << 20, 'A');
    const std::string ampersands(10000, '&');
    // The cases show the checks in order: the secret first, then algorithm, digits, period and
    // encoder. The first failing one gives the message. Any encoder that is not blank refuses the
    // link.
    return {
        // Plain keys.
        {"plain key", std::string(kKey10), ten},
        {"plain key of 20 bytes", std::string(kKey20), Params{"12345678901234567890"}},
        {"lower case in groups of four", "gezd gnbv-gy3t-qojq", ten},
        {"padding inside and after", "GEZD=GNBV GY3T QOJQ====", ten},
        {"a line break pasted after it", std::string(kKey10) + "\r\n", ten},
        {"every kind of white space around it",
         "\t\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000" + std::string(kKey10) +
             "\v\f \u3000",
         ten},
        {"15 alphabet characters: 9 bytes", "GEZDGNBVGY3TQOJ", kBadKey},
        {"a 0", "GEZDGNBVGY3TQOJ0", kBadKey},
        {"a 1", "GEZDGNBVGY3TQOJ1", kBadKey},
        {"an 8", "GEZDGNBVGY3TQOJ8", kBadKey},
        {"a 9", "GEZDGNBVGY3TQOJ9", kBadKey},
        {"only skipped characters", " - = -- ==", kBadKey},
        {"empty", "", kBadKey},
        {"only white space", " \n\u3000", kBadKey},
        {"a zero-width space is not white space", "GEZDGNBV\u200bGY3TQOJQ", kBadKey},
        {"a byte that is not UTF-8", std::string(kKey10) + "\xff", kBadKey},
        {"a percent-encoded NUL", std::string(kKey10) + "%00", kBadKey},
        {"a megabyte of alphabet characters", megabyte, Params{std::string(megabyte.size() * 5 / 8, '\0')}},
        {"a megabyte of other characters", std::string(1 << 20, '0'), kBadKey},
        {"nine bytes of the scheme are a plain key", "otpauth:/", kBadKey},
        // Link types.
        {"a lone scheme", "otpauth://", kNotTotp},
        {"a link in capitals", "OTPAUTH://TOTP/SITE?SECRET=" + std::string(kKey10), ten},
        {"no label", "otpauth://totp?secret=" + std::string(kKey10), ten},
        {"a label of several segments", "otpauth://totp/a/b/c:d?secret=" + std::string(kKey10), ten},
        {"an issuer plays no part", with_key10("issuer=%ZZ"), ten},
        {"no query", "otpauth://totp/Site", kBadKey},
        {"the type alone", "otpauth://totp", kBadKey},
        {"a query without a secret", link("issuer=Site&digits=6"), kBadKey},
        {"hotp", "otpauth://hotp/Site?secret=" + std::string(kKey10) + "&counter=1", kHotp},
        {"hotp in capitals without a secret", "otpauth://HOTP", kHotp},
        {"steam", "otpauth://steam/Site?secret=" + std::string(kKey10), kNotTotp},
        {"a longer word", "otpauth://totpx/Site?secret=" + std::string(kKey10), kNotTotp},
        {"an empty type", "otpauth:///Site?secret=" + std::string(kKey10), kNotTotp},
        // The secret in the query.
        {"the key name in mixed case", link("SeCrEt=" + std::string(kKey10)), ten},
        {"a percent-encoded alphabet character", link("secret=%47EZDGNBVGY3TQOJQ"), ten},
        {"a lone percent sign", link("secret=" + std::string(kKey10) + "%4"), kBadKey},
        {"a percent-encoded NUL in the secret", link("secret=" + std::string(kKey10) + "%00"), kBadKey},
        {"a plus is not a space", link("secret=GEZD+GNBVGY3TQOJQ"), kBadKey},
        {"the first secret counts", link("secret=" + std::string(kKey10) + "&secret=" + std::string(kKey20)),
         ten},
        {"the first secret counts though only the second decodes",
         link("secret=GEZDGNBVGY3TQOJ0&secret=" + std::string(kKey10)), kBadKey},
        {"a piece without = is skipped", link("secret&secret=" + std::string(kKey10)), ten},
        {"a percent-encoded key name is not the key", link("%73ecret=" + std::string(kKey10)), kBadKey},
        {"an empty secret", link("secret="), kBadKey},
        {"a short secret", link("secret=GEZDGNBVGY3TQOJ"), kBadKey},
        {"10,000 ampersands before the secret", link(ampersands + "secret=" + std::string(kKey10)), ten},
        {"10,000 ampersands alone", link(ampersands), kBadKey},
        {"a megabyte of issuer", link("issuer=" + megabyte + "&secret=" + std::string(kKey10)), ten},
        {"the secret is read before the rest", link("algorithm=MD5&digits=9"), kBadKey},
        // Algorithm.
        {"SHA1", with_key10("algorithm=SHA1"), Params{"1234567890", 30, 6, HashAlgorithm::sha1}},
        {"sha-256", with_key10("algorithm=sha-256"), Params{"1234567890", 30, 6, HashAlgorithm::sha256}},
        {"Sha256", with_key10("algorithm=Sha256"), Params{"1234567890", 30, 6, HashAlgorithm::sha256}},
        {"SHA-512", with_key10("algorithm=SHA-512"), Params{"1234567890", 30, 6, HashAlgorithm::sha512}},
        {"dashes anywhere", with_key10("algorithm=-s-h-a-5-1-2-"),
         Params{"1234567890", 30, 6, HashAlgorithm::sha512}},
        {"a leading space is shown", with_key10("algorithm=%20SHA256"), algorithm_text(" SHA256")},
        {"MD5", with_key10("algorithm=md5"), algorithm_text("MD5")},
        {"an empty algorithm", with_key10("algorithm="), algorithm_text("")},
        {"a cut-off character is one replacement", with_key10("algorithm=%E2%82"), algorithm_text("\ufffd")},
        {"each stray byte is a replacement", with_key10("algorithm=%FF%FEx"),
         algorithm_text("\ufffd\ufffdX")},
        {"the algorithm before the digits", with_key10("digits=9&algorithm=MD5"), algorithm_text("MD5")},
        // Digits.
        {"digits 8", with_key10("digits=8"), Params{"1234567890", 30, 8}},
        {"digits 7", with_key10("digits=7"), Params{"1234567890", 30, 7}},
        {"digits +8", with_key10("digits=+8"), Params{"1234567890", 30, 8}},
        {"digits with spaces around", with_key10("digits=%208%0A"), Params{"1234567890", 30, 8}},
        {"digits 9", with_key10("digits=9"), digits_text("9")},
        {"digits 5", with_key10("digits=5"), digits_text("5")},
        {"digits as a word", with_key10("digits=eight"), digits_text("eight")},
        {"empty digits", with_key10("digits="), digits_text("")},
        {"digits +", with_key10("digits=+"), digits_text("+")},
        {"digits -8", with_key10("digits=-8"), digits_text("-8")},
        {"digits shown trimmed", with_key10("digits=%2012%20"), digits_text("12")},
        {"digits past 32 bits", with_key10("digits=4294967302"), digits_text("4294967302")},
        // Period.
        {"period 60", with_key10("period=60"), Params{"1234567890", 60}},
        {"period +60", with_key10("period=+60"), Params{"1234567890", 60}},
        {"the largest period", with_key10("period=18446744073709551615"),
         Params{"1234567890", 18446744073709551615u}},
        {"period past 64 bits", with_key10("period=18446744073709551616"),
         period_text("18446744073709551616")},
        {"period 0", with_key10("period=0"), period_text("0")},
        {"a negative period", with_key10("period=-30"), period_text("-30")},
        {"a period with a unit", with_key10("period=30s"), period_text("30s")},
        {"the period before the encoder", with_key10("period=0&encoder=steam"), period_text("0")},
        // Encoder.
        {"encoder steam", with_key10("encoder=steam"), kSteam},
        {"encoder Steam", with_key10("encoder=Steam"), kSteam},
        {"any encoder", with_key10("encoder=other"), kSteam},
        {"an empty encoder", with_key10("encoder="), ten},
        {"an encoder of spaces", with_key10("encoder=%20%20"), ten},
        // All together.
        {"every parameter", with_key10("digits=8&period=60&algorithm=SHA512&issuer=Site&encoder="),
         Params{"1234567890", 60, 8, HashAlgorithm::sha512}},
    };
}

TEST(ParseTotpSetup, GivesTheParamsOrTheMessageOfEachCase) {
    for (const auto& c : setup_cases()) {
        SCOPED_TRACE(c.name);
        // The result carries either the parameters or the error text, which is streamed when a
        // case fails unexpectedly.
        const auto result = parse_totp_setup(c.text);
        if (const auto* want = std::get_if<Params>(&c.expected)) {
            ASSERT_TRUE(result.has_value()) << result.error();
            // The secret's bytes are compared as a string, so the expected secrets can be written
            // as text.
            EXPECT_EQ(std::string(result->secret.begin(), result->secret.end()), want->secret);
            EXPECT_EQ(result->period, want->period);
            EXPECT_EQ(result->digits, want->digits);
            EXPECT_EQ(result->algorithm, want->algorithm);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), std::get<std::string>(c.expected));
        }
    }
}

// Each secret is encoded as a plain key and as an otpauth link, and both must parse back to the
// same bytes. The secrets are 10 zero bytes, 10 0xFF bytes, a mixed 20-byte secret and 64 bytes.
TEST(ParseTotpSetup, ReadsBackTheKeysThisProgramWrites) {
    const std::vector<std::vector<std::uint8_t>> secrets{
        std::vector<std::uint8_t>(10, 0x00),
        std::vector<std::uint8_t>(10, 0xFF),
        {0x3D, 0xC6, 0xCA, 0xA4, 0x82, 0x4A, 0x6D, 0x28, 0x87, 0x67,
         0xB2, 0x33, 0x1E, 0x20, 0xB4, 0x31, 0x66, 0xCB, 0x85, 0xD9},
        std::vector<std::uint8_t>(64, 0xA5),
    };
    for (const auto& secret : secrets) {
        const std::string key = base32_encode(secret);
        SCOPED_TRACE(key);
        for (const std::string& text : {key, otpauth_uri(secret)}) {
            const auto params = parse_totp_setup(text);
            ASSERT_TRUE(params.has_value()) << params.error();
            EXPECT_EQ(std::vector<std::uint8_t>(params->secret.begin(), params->secret.end()), secret);
        }
    }
}

// Letters are read in either case. Spaces, dashes, '=' and Unicode white space are skipped. Any
// other character, such as 0, 1, 8, 9, an accented letter or a broken UTF-8 byte, fails. Text with
// no alphabet character also fails.
TEST(DecodeBase32, SkipsSeparatorsAndRefusesAnythingElse) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    // "MFRGG" is 12, 5, 17, 6, 6, or 25 bits: 01100001, 01100010 and 01100011 are "abc", and the
    // last bit is dropped. A single "A" has only 5 bits, so it gives an empty result rather than a
    // failure.
    const std::vector<Case> cases{
        {"", std::nullopt},
        {"====", std::nullopt},
        {" -\u3000", std::nullopt},
        {"A", ""},  // fewer than 8 bits: nothing to give, but not a failure
        {"ME", "a"},
        {"MFRGG", "abc"},
        {"mfrgg", "abc"},
        {"M-F=R\u00a0G\nG", "abc"},
        {"MFRGGZ", "abc"},  // the leftover bits are dropped unchecked
        {"MFRG\u00c9", std::nullopt},
        {"MFRG\xc3", std::nullopt},
        {"MFRG1", std::nullopt},
        {"MFRG_", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto bytes = decode_base32(c.text);
        ASSERT_EQ(bytes.has_value(), c.bytes.has_value());
        if (bytes) {
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.bytes);
        }
    }
}

// The key is matched without regard to case and is not percent-decoded, and the first piece that
// matches wins. The value is everything after the first '='. Valid escapes are decoded, while
// broken ones and '+' stay as written. Bytes that do not form UTF-8 become U+FFFD, one for each
// cut-off sequence and one for each byte of an encoded surrogate.
TEST(OtpauthQueryValue, GivesTheFirstMatchingPieceDecoded) {
    struct Case {
        std::optional<std::string> query;
        std::string key;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases{
        {std::nullopt, "a", std::nullopt},
        {"", "a", std::nullopt},
        {"a=1", "A", "1"},
        {"A=1", "a", "1"},
        {"a", "a", std::nullopt},
        {"ab=1", "a", std::nullopt},
        {"b=1&a=", "a", ""},
        {"a=1&a=2", "a", "1"},
        {"a=1=2", "a", "1=2"},
        {"&&&a=x&&", "a", "x"},
        {"%61=1", "a", std::nullopt},
        {"a=%41%6a%zz%4", "a", "Aj%zz%4"},
        {"a=%", "a", "%"},
        {"a=+%2B", "a", "++"},
        {"a=%C3%A9", "a", "\u00e9"},
        {"a=%00", "a", std::string(1, '\0')},
        {"a=%FF", "a", "\ufffd"},
        {"a=%E2%82", "a", "\ufffd"},
        {"a=%E2%82%41", "a", "\ufffdA"},
        {"a=%ED%A0%80", "a", "\ufffd\ufffd\ufffd"},  // a surrogate is not a character
        {"a=%F0%9F%98", "a", "\ufffd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.value_or("(none)") + " / " + c.key);
        // The std::nullopt overload stands for a query that is absent, which always gives no
        // value.
        const auto value = c.query ? otpauth_query_value(std::string_view(*c.query), c.key)
                                   : otpauth_query_value(std::nullopt, c.key);
        EXPECT_EQ(value, c.value);
    }
}

}  // namespace
}  // namespace kelvaris::safe
