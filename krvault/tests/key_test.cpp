/*
 * Checks wrapping a 32-byte master key under a secret and unwrapping it again. It covers the
 * 106-byte layout, a fresh salt and nonce for each wrap, the order in which a reader refuses
 * damaged input, and authentication of every header and payload byte. derive_secret_key is tested
 * for its cost bounds and for reducing recovery-key text to one canonical spelling before
 * deriving. The recovery-key tests cover generation, grouping for display, the separators and
 * look-alike letters the parser accepts, and the text it refuses. Most wraps use the cheap cost
 * kCheap through wrap_cheap; wrap_key with its own cost is called in one test.
 */
#include "krvault/key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "test_util.hpp"

namespace krvault {
namespace {

using kelvaris::crypto::Argon2Cost;
using kelvaris::crypto::Key32;
using kelvaris::testing::make_key;
using testing::outcome;

// Cheap enough for many derivations; the real cost is exercised once.
constexpr Argon2Cost kCheap{64, 1, 1};

// Compares a.size() bytes of both keys; both are Key32, so the lengths agree, and the result is
// true only when every byte matches.
bool same_key(const Key32& a, const Key32& b) {
    return std::equal(a.data(), a.data() + a.size(), b.data());
}

// A failed wrap is recorded as a test failure with its outcome text, and a default WrappedKey is
// returned so the caller runs on and fails on its own checks.
WrappedKey wrap_cheap(const Key32& master, std::string_view secret, Argon2Cost cost = kCheap) {
    auto wrapped = wrap_key_with_cost(master, secret, cost);
    EXPECT_TRUE(wrapped) << outcome(wrapped);
    return wrapped ? *wrapped : WrappedKey{};
}

// Writes value little-endian into bytes[at] to bytes[at + 3], the byte order of the cost fields;
// 65536 becomes 00 00 01 00. The vector must already hold at + 4 bytes.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Expected outcome texts: one for a wrong secret and three corrupt kinds, told apart only by the
// text in parentheses.
constexpr const char* kWrongSecret = "wrong_secret: wrong PIN, recovery key or password";
constexpr const char* kNotWrapped =
    "corrupt: the data is damaged or has been tampered with (not a Kelvaris wrapped key)";
constexpr const char* kMalformed =
    "corrupt: the data is damaged or has been tampered with (malformed wrapped key)";
constexpr const char* kOutOfRange =
    "corrupt: the data is damaged or has been tampered with (wrapped key has out-of-range KDF cost)";

// The first 18 bytes are set by the format: four magic bytes, version 1, KDF id 1, then the costs
// m, t and p as little-endian 32-bit words at offsets 6, 10 and 14.
TEST(KeyWrap, RealCostLayoutAndRoundTrip) {
    const Key32 master = make_key(1);
    auto wrapped = wrap_key(master, "246810");
    ASSERT_TRUE(wrapped) << outcome(wrapped);
    const WrappedKey& w = *wrapped;
    // Only the head is compared, because the salt, nonce and ciphertext after it are random for
    // each wrap.
    const std::vector<std::uint8_t> head(w.begin(), w.begin() + 18);
    const std::vector<std::uint8_t> expected_head{'K',  'R', 'W', '1', 1, 1, 0x00, 0x00, 0x01,
                                                  0x00, 3,   0,   0,   0, 1, 0,    0,    0};
    EXPECT_EQ(head, expected_head);  // m = 65536, t = 3, p = 1, little-endian

    auto unwrapped = unwrap_key(w, "246810");
    ASSERT_TRUE(unwrapped) << outcome(unwrapped);
    EXPECT_TRUE(same_key(*unwrapped, master));
}

TEST(KeyWrap, EachWrapDrawsNewSaltAndNonce) {
    const Key32 master = make_key(2);
    const WrappedKey a = wrap_cheap(master, "secret");
    const WrappedKey b = wrap_cheap(master, "secret");
    // Bytes 18 to 33 hold the 16-byte salt and bytes 34 to 57 the 24-byte nonce. Two wraps of the
    // same key under the same secret must differ in both, and each must still unwrap.
    EXPECT_NE(std::vector(a.begin() + 18, a.begin() + 34), std::vector(b.begin() + 18, b.begin() + 34));
    EXPECT_NE(std::vector(a.begin() + 34, a.begin() + 58), std::vector(b.begin() + 34, b.begin() + 58));
    for (const WrappedKey& w : {a, b}) {
        auto unwrapped = unwrap_key(w, "secret");
        ASSERT_TRUE(unwrapped) << outcome(unwrapped);
        EXPECT_TRUE(same_key(*unwrapped, master));
    }
}

TEST(KeyWrap, SmallestCostIsAccepted) {
    const Key32 master = make_key(3);
    // m = 8 with p = 1 is the lowest accepted cost, since m must be at least 8 and at least 8
    // times p; it must still wrap and unwrap.
    const WrappedKey w = wrap_cheap(master, "pw", Argon2Cost{8, 1, 1});
    auto unwrapped = unwrap_key(w, "pw");
    ASSERT_TRUE(unwrapped) << outcome(unwrapped);
    EXPECT_TRUE(same_key(*unwrapped, master));
}

TEST(KeyWrap, WrongAndEmptySecrets) {
    // A secret that differs in one digit or has one extra digit is simply wrong. An empty secret
    // is refused outright, by unwrap and by wrap alike.
    const WrappedKey w = wrap_cheap(make_key(4), "123456");
    EXPECT_EQ(outcome(unwrap_key(w, "123457")), kWrongSecret);
    EXPECT_EQ(outcome(unwrap_key(w, "1234567")), kWrongSecret);
    EXPECT_EQ(outcome(unwrap_key(w, "")), "empty_secret: the secret is empty");
    EXPECT_EQ(outcome(wrap_key_with_cost(make_key(4), "", kCheap)), "empty_secret: the secret is empty");
}

// The checks of a reader, each case one step further along them.
TEST(KeyUnwrap, ChecksInOrder) {
    const WrappedKey good = wrap_cheap(make_key(5), "pw");
    // base is a valid 106-byte wrap at kCheap cost. Each case is a copy of it changed in one
    // place, a prefix of it, or a vector built by hand.
    const std::vector<std::uint8_t> base(good.begin(), good.end());

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string expected;
    };
    std::vector<Case> cases;
    // Each call copies base before applying its edit, so no case sees another case's change.
    const auto with = [&](auto change) {
        std::vector<std::uint8_t> bytes = base;
        change(bytes);
        return bytes;
    };
    // Rewrites all three cost words; cost(15, 1, 2) stores m = 15, t = 1 and p = 2 at offsets 6,
    // 10 and 14.
    const auto cost = [&](std::uint32_t m, std::uint32_t t, std::uint32_t p) {
        return with([=](std::vector<std::uint8_t>& b) {
            put_u32(b, 6, m);
            put_u32(b, 10, t);
            put_u32(b, 14, p);
        });
    };
    // Fewer than 6 bytes, or first four bytes other than the expected magic, mean the data is not
    // taken as a wrapped key at all.
    cases.push_back({"empty", {}, kNotWrapped});
    cases.push_back({"five bytes", std::vector<std::uint8_t>(base.begin(), base.begin() + 5), kNotWrapped});
    cases.push_back({"bad magic", with([](auto& b) { b[3] = '2'; }), kNotWrapped});
    cases.push_back({"KRV1 magic", with([](auto& b) { b[2] = 'V'; }), kNotWrapped});
    // Only 6 bytes, yet the version is reported and the length is not: magic and version are read
    // before the size is checked.
    cases.push_back({"version 2 at 6 bytes", std::vector<std::uint8_t>{'K', 'R', 'W', '1', 2, 1},
                     "unsupported_version: unsupported format version 2"});
    cases.push_back(
        {"version 0", with([](auto& b) { b[4] = 0; }), "unsupported_version: unsupported format version 0"});
    // With a supported version, any length other than 106 is malformed, so 6, 105 and 107 bytes
    // all fail here.
    cases.push_back({"6 bytes", std::vector<std::uint8_t>(base.begin(), base.begin() + 6), kMalformed});
    cases.push_back({"105 bytes", std::vector<std::uint8_t>(base.begin(), base.end() - 1), kMalformed});
    cases.push_back({"107 bytes", with([](auto& b) { b.push_back(0); }), kMalformed});
    // A KDF id other than 1 is reported as malformed, not as out of range.
    cases.push_back({"kdf id 2", with([](auto& b) { b[5] = 2; }), kMalformed});
    // These cases show the bounds: p from 1 to 8, t from 1 to 16, m at least 8 and at least 8p,
    // and m at most 1048576. One step past any bound is refused.
    cases.push_back({"p = 0", cost(64, 1, 0), kOutOfRange});
    cases.push_back({"p = 9", cost(128, 1, 9), kOutOfRange});
    cases.push_back({"t = 0", cost(64, 0, 1), kOutOfRange});
    cases.push_back({"t = 17", cost(64, 17, 1), kOutOfRange});
    cases.push_back({"m below 8", cost(7, 1, 1), kOutOfRange});
    cases.push_back({"m below 8p", cost(15, 1, 2), kOutOfRange});
    cases.push_back({"m = 1048577", cost(1048577, 1, 1), kOutOfRange});
    // In range, so the derivation runs and the authenticated header no longer matches.
    cases.push_back({"m = 8p, p = 8", cost(64, 1, 8), kWrongSecret});
    // t = 16 is the top of its range, so it also reaches the derivation and fails as a wrong
    // secret.
    cases.push_back({"t = 16", cost(64, 16, 1), kWrongSecret});
    // The format is judged before the secret.
    for (const Case& c : cases) {
        // Each case runs twice, once with the right secret and once with an empty one. The empty
        // secret changes the outcome only for cases that passed every format check.
        EXPECT_EQ(outcome(unwrap_key(c.bytes, "pw")), c.expected) << c.name;
        EXPECT_EQ(outcome(unwrap_key(c.bytes, "")),
                  c.expected == kWrongSecret ? "empty_secret: the secret is empty" : c.expected)
            << c.name << " with an empty secret";
    }
}

// Every byte after the format fields is authenticated. A cost byte that cannot change
// without leaving the accepted range meets the range check instead.
TEST(KeyUnwrap, EveryHeaderAndPayloadByteIsAuthenticated) {
    const WrappedKey good = wrap_cheap(make_key(6), "pw");  // m = 64, t = 1, p = 1
    struct Flip {
        std::size_t at;
        std::uint8_t mask;
        const char* expected;
    };
    // The upper bytes of t and p cannot change without leaving the range, so flipping them meets
    // the range check. t and p use mask 0x02 because flipping bit 0 of a value of 1 would give 0.
    std::vector<Flip> flips{
        {6, 0x01, kWrongSecret},   // m = 65
        {7, 0x01, kWrongSecret},   // m = 320
        {8, 0x01, kWrongSecret},   // m = 65600, one derivation at 64 MiB
        {9, 0x01, kOutOfRange},    // m above 1 GiB
        {10, 0x02, kWrongSecret},  // t = 3
        {11, 0x01, kOutOfRange},  {12, 0x01, kOutOfRange}, {13, 0x01, kOutOfRange},
        {14, 0x02, kWrongSecret},  // p = 3
        {15, 0x01, kOutOfRange},  {16, 0x01, kOutOfRange}, {17, 0x01, kOutOfRange},
    };
    // From byte 18 on (salt, nonce and ciphertext), flipping the top bit of any byte must fail
    // authentication.
    for (std::size_t at = 18; at < kWrappedKeySize; ++at) flips.push_back({at, 0x80, kWrongSecret});
    for (const Flip& f : flips) {
        WrappedKey bad = good;
        bad[f.at] ^= f.mask;
        EXPECT_EQ(outcome(unwrap_key(bad, "pw")), f.expected) << "byte " << f.at;
    }
    // Each flip works on a copy, so good is untouched and must still unwrap.
    auto intact = unwrap_key(good, "pw");
    EXPECT_TRUE(intact) << outcome(intact);
}

// derive_secret_key applies the same cost bounds as unwrapping; with p = 2, m must be at least 16,
// so 15 fails and 16 passes.
TEST(KeyDerive, ParameterBounds) {
    const std::array<std::uint8_t, kWrapSaltSize> salt{};
    const char* bad = "corrupt: the data is damaged or has been tampered with (KDF parameters out of range)";
    EXPECT_EQ(outcome(derive_secret_key("pw", salt, {8, 1, 0})), bad);
    EXPECT_EQ(outcome(derive_secret_key("pw", salt, {8, 0, 1})), bad);
    EXPECT_EQ(outcome(derive_secret_key("pw", salt, {7, 1, 1})), bad);
    EXPECT_EQ(outcome(derive_secret_key("pw", salt, {15, 1, 2})), bad);
    EXPECT_EQ(outcome(derive_secret_key("pw", salt, {16, 1, 2})), "ok");
    // With valid costs, an empty secret still gives empty_secret.
    EXPECT_EQ(outcome(derive_secret_key("", salt, {8, 1, 1})), "empty_secret: the secret is empty");
}

TEST(KeyDerive, RecoveryKeyTextIsUsedInCanonicalForm) {
    const std::array<std::uint8_t, kWrapSaltSize> salt{1, 2, 3};
    // Unwraps the result, recording a failure and returning a default key so that the comparisons
    // still run.
    const auto derive = [&](std::string_view secret) {
        auto key = derive_secret_key(secret, salt, kCheap);
        EXPECT_TRUE(key) << outcome(key);
        return key ? *key : Key32{};
    };
    // Six groups of four digits happen to be a recovery key; any spelling gives one key.
    const Key32 digits = derive("123456789012345678901234");
    // Dashes or spaces between the groups give the same key as the bare 24 digits, so the
    // derivation uses the canonical form.
    EXPECT_TRUE(same_key(digits, derive("1234-5678-9012-3456-7890-1234")));
    EXPECT_TRUE(same_key(digits, derive("1234 5678 9012 3456 7890 1234")));
    const Key32 letters = derive("ABCD-EFGH-JKMN-PQRS-TVWX-YZ00");
    // Lower case reads as upper case, and the letter o reads as zero, so yzoo matches the
    // canonical YZ00.
    EXPECT_TRUE(same_key(letters, derive("abcd efgh jkmn pqrs tvwx yzoo")));
    // Any other text is taken byte for byte.
    EXPECT_FALSE(same_key(derive("password"), derive("PASSWORD")));
    // U is not in the alphabet, so this text is not a recovery key and is used byte for byte,
    // which makes its case matter.
    EXPECT_FALSE(same_key(derive("ABCD-EFGH-JKMN-PQRS-TVWX-YZ0U"), derive("abcd-efgh-jkmn-pqrs-tvwx-yz0u")));
}

// Fifty generated keys must each have kRecoveryKeyLength symbols from kRecoveryAlphabet, all
// differ, and survive formatting and parsing unchanged.
TEST(RecoveryKey, GeneratedKeysAreCanonicalAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto key = generate_recovery_key();
        ASSERT_EQ(key.size(), kRecoveryKeyLength);
        for (const char c : key) EXPECT_NE(kRecoveryAlphabet.find(c), std::string_view::npos) << c;
        seen.emplace(key.view());

        const auto shown = format_recovery_key(key.view());
        // 24 symbols in groups of four make 6 groups joined by 5 dashes: 29 characters, with
        // dashes at 4, 9, 14, 19 and 24.
        ASSERT_EQ(shown.size(), 29u);
        for (const std::size_t dash : {4, 9, 14, 19, 24}) EXPECT_EQ(shown[dash], '-');
        auto parsed = parse_recovery_key(shown.view());
        ASSERT_TRUE(parsed) << outcome(parsed);
        EXPECT_EQ(parsed->view(), key.view());
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(RecoveryKey, FormatGroupsByFour) {
    // A dash goes between every group of four, so a short tail forms its own group and empty input
    // stays empty.
    EXPECT_EQ(format_recovery_key("").view(), "");
    EXPECT_EQ(format_recovery_key("ABCD").view(), "ABCD");
    EXPECT_EQ(format_recovery_key("ABCDE").view(), "ABCD-E");
    EXPECT_EQ(format_recovery_key("0123456789ABCDEFGHJKMNPQ").view(), "0123-4567-89AB-CDEF-GHJK-MNPQ");
}

TEST(RecoveryKey, ReadsWhatUsersType) {
    constexpr std::string_view kCanonical = "0123456789ABCDEFGHJKMNPQ";
    // Accepted spellings mix dashes, underscores, ASCII white space, several Unicode dashes and
    // spaces, lower case, and separators before, between and after symbols. All must parse to the
    // same 24 symbols.
    const std::vector<std::string> accepted{
        "0123456789ABCDEFGHJKMNPQ",
        "0123-4567-89AB-CDEF-GHJK-MNPQ",
        "0123 4567 89ab cdef ghjk mnpq",
        "  0123_4567_89AB_CDEF_GHJK_MNPQ\r\n",
        "0123\t4567\n89AB\v\fCDEF GHJK MNPQ",
        "0123\u20134567\u201489AB\u2212CDEF\u2010GHJK\u2015MNPQ",  // en dash, em dash, minus
        "0123\u00A04567\u202F89AB\u3000CDEF\u2028GHJK\u0085MNPQ",  // no-break and other spaces
        "0123\u16804567\u200089AB\u200ACDEF\u2029GHJK\u205FMNPQ",
        "o123 4567 89AB CDEF GHJK MNPQ",  // lower-case o reads as 0
        "-0-1-2-3-4-5-6-7-8-9-a-b-c-d-e-f-g-h-j-k-m-n-p-q-",
    };
    for (const std::string& typed : accepted) {
        auto parsed = parse_recovery_key(typed);
        ASSERT_TRUE(parsed) << typed;
        EXPECT_EQ(parsed->view(), kCanonical) << typed;
    }
    // Look-alike letters become digits: I, i, L and l read as 1, and O and o read as 0.
    auto mapped = parse_recovery_key("IiLl-Oo00-1111-2222-3333-4444");
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->view(), "111100001111222233334444");
}

TEST(RecoveryKey, RejectsWhatIsNoKey) {
    // Refused: the wrong symbol count, symbols outside the alphabet such as U, separators that are
    // not accepted (dot, slash, NUL, zero-width and full-width forms), and any text that is not
    // valid UTF-8.
    const std::vector<std::string> rejected{
        "",
        "------",
        "0123-4567-89AB-CDEF-GHJK-MNP",    // 23 symbols
        "0123-4567-89AB-CDEF-GHJK-MNPQR",  // 25 symbols
        "0123-4567-89AB-CDEF-GHJK-MNPU",   // U is not in the alphabet
        "0123-4567-89AB-CDEF-GHJK-MNPu",
        "0123.4567.89AB.CDEF.GHJK.MNPQ",
        "0123/4567-89AB-CDEF-GHJK-MNPQ",
        "0123-4567-89AB-CDEF-GHJK-MNP\u00C9",  // a non-ASCII letter
        "0123\u200B4567-89AB-CDEF-GHJK-MNPQ",  // zero-width space is not white space
        "0123\u20164567-89AB-CDEF-GHJK-MNPQ",  // double vertical line, just past the dashes
        "0123\uFF0D4567-89AB-CDEF-GHJK-MNPQ",  // full-width hyphen
        "\uFF10123-4567-89AB-CDEF-GHJK-MNPQ",  // full-width digit
        std::string("0123\0"
                    "4567-89AB-CDEF-GHJK-MNPQ",
                    29),
        // Text that is not UTF-8.
        "0123\xC0\xA0"
        "4567-89AB-CDEF-GHJK-MNPQ",  // overlong space
        "0123\xA0"
        "4567-89AB-CDEF-GHJK-MNPQ",           // lone continuation byte
        "0123-4567-89AB-CDEF-GHJK-MNPQ\xC2",  // cut-off sequence
        "0123\xED\xA0\x80"
        "4567-89AB-CDEF-GHJK-MNPQ",  // encoded surrogate
        "0123\xE2\x80"
        "4567-89AB-CDEF-GHJK-MNPQ",  // cut inside a dash
        "0123\xF8\x88\x80\x80\x80"
        "4567-89AB-CDEF-GHJK-MNPQ",
    };
    for (const std::string& typed : rejected) {
        // For each of these, canonical_recovery_key gives no value and parse_recovery_key reports
        // invalid_recovery_key.
        EXPECT_FALSE(canonical_recovery_key(typed)) << typed;
        EXPECT_EQ(outcome(parse_recovery_key(typed)),
                  "invalid_recovery_key: that is not a valid recovery key")
            << typed;
    }
}

// A key wrapped under the canonical recovery key also unlocks from other spellings of it.
TEST(RecoveryKey, UnlocksWhatTheCanonicalKeyWrapped) {
    const Key32 master = make_key(7);
    const auto key = generate_recovery_key();
    const WrappedKey w = wrap_cheap(master, key.view());

    std::string lower(format_recovery_key(key.view()).view());
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Puts an en dash after the first 12 symbols, between the third and fourth groups.
    std::string en_dashed(key.view().substr(0, 12));
    en_dashed += "\u2013";
    en_dashed += key.view().substr(12);
    std::string spaced;
    for (const char c : key.view()) {
        spaced += c;
        // A no-break space follows every symbol, including the last, so a trailing separator is
        // accepted too.
        spaced += "\u00A0";
    }
    for (const std::string& typed : {std::string(key.view()), lower, en_dashed, spaced}) {
        auto unwrapped = unwrap_key(w, typed);
        ASSERT_TRUE(unwrapped) << outcome(unwrapped) << " for " << typed;
        EXPECT_TRUE(same_key(*unwrapped, master));
    }
    // Text that is no recovery key is used as typed, and simply is the wrong secret.
    std::string too_long = std::string(key.view()) + "0";
    // None of these parses as a recovery key, so each is derived as typed and gives wrong_secret
    // rather than an invalid-key error.
    std::string with_u = std::string(key.view().substr(0, 23)) + "U";
    for (const std::string& typed : {too_long, with_u, std::string(key.view().substr(0, 23))}) {
        EXPECT_EQ(outcome(unwrap_key(w, typed)), kWrongSecret) << typed;
    }
}

}  // namespace
}  // namespace krvault
