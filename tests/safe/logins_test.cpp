// A login's lookup, what its saved two-factor key gives, and the numbers of the limit messages.
#include "safe/logins.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelvaris::safe {
namespace {

const std::string kBadKeyText =
    "That two-factor key does not look right. Paste the setup key the site showed (letters A\u2013Z "
    "and digits 2\u20137), or its otpauth:// link.";

// Builds a login with the given id. A totp_secret is set only when a key is passed, so the no-key
// case leaves that field as a default-constructed Login has it.
core::Login login_with(std::string id, std::optional<std::string> key = std::nullopt) {
    core::Login login;
    login.id = std::move(id);
    if (key) login.totp_secret = crypto::SecretString(*key);
    return login;
}

TEST(FindLogin, GivesTheFirstLoginWithExactlyThatId) {
    // Index 2 duplicates the id at index 0. The last id is five bytes, "l-c", a NUL and "x"; it is
    // built with an explicit length so the bytes after the NUL are kept.
    std::vector<core::Login> logins{login_with("l-a"), login_with("l-b"), login_with("l-a"),
                                    login_with(std::string("l-c\0x", 5))};
    logins[2].title = "second l-a";
    // A const view of the same vector, so each lookup below is tried on both the mutable and the
    // const argument.
    const auto& fixed = logins;

    // The expected value is an address inside the vector. The result is a pointer into the
    // caller's storage, and the duplicate at index 2 loses to index 0.
    EXPECT_EQ(find_login(logins, "l-a"), &logins[0]);
    EXPECT_EQ(find_login(fixed, "l-b"), &fixed[1]);
    // All five bytes must match. The plain "l-c" in the loop below finds nothing, so the
    // comparison does not stop at the NUL.
    EXPECT_EQ(find_login(logins, std::string_view("l-c\0x", 5)), &logins[3]);
    // Each miss differs from a stored id by letter case, a dropped or added character, emptiness,
    // or being cut at the NUL.
    for (const std::string_view id : {"L-A", "l-", "l-a ", "", "l-c"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(find_login(logins, id), nullptr);
        EXPECT_EQ(find_login(fixed, id), nullptr);
    }
    EXPECT_EQ(find_login(std::vector<core::Login>{}, "l-a"), nullptr);
}

TEST(LoginTotp, TellsWhatTheSavedKeyGives) {
    struct Case {
        std::string name;
        std::optional<std::string> key;
        bool has_totp;
        std::optional<std::string> why;     // unusable_totp_reason
        std::optional<std::string> params;  // login_totp_params's message, when it refuses
    };
    const std::string no_key = "No two-factor secret saved.";
    // An empty or blank key (including U+3000 space) gets no unusable reason yet is refused by
    // login_totp_params. Surrounding white space on a good key is accepted. Fifteen characters is
    // too short. An HOTP link gives the same message from both calls.
    const std::vector<Case> cases{
        {"no key", std::nullopt, false, std::nullopt, no_key},
        {"an empty key", "", false, std::nullopt, kBadKeyText},
        {"a blank key", " \n\u3000", false, std::nullopt, kBadKeyText},
        {"a good key", "GEZDGNBVGY3TQOJQ", true, std::nullopt, std::nullopt},
        {"a good key with white space", " GEZDGNBVGY3TQOJQ\n", true, std::nullopt, std::nullopt},
        {"a key too short", "GEZDGNBVGY3TQOJ", false, kBadKeyText, kBadKeyText},
        {"a counter-based link", "otpauth://hotp/x?secret=GEZDGNBVGY3TQOJQ", false,
         "That is a counter-based (HOTP) two-factor link. Kelvaris makes time-based codes only: keep this "
         "one "
         "in your authenticator app.",
         "That is a counter-based (HOTP) two-factor link. Kelvaris makes time-based codes only: keep this "
         "one "
         "in your authenticator app."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Login login = login_with("l-1", c.key);
        EXPECT_EQ(login_has_totp(login), c.has_totp);

        const auto reason = unusable_totp_reason(login);
        ASSERT_EQ(reason.has_value(), c.why.has_value());
        if (reason) {
            EXPECT_EQ(reason->value, *c.key);  // as stored, not trimmed
            EXPECT_EQ(reason->why, *c.why);
        }

        const auto params = login_totp_params(login);
        // Params must exist exactly when no refusal message is expected. ASSERT stops the test on
        // a mismatch, so error() or the value is never read in the wrong state.
        ASSERT_EQ(params.has_value(), !c.params.has_value());
        if (params) {
            // The secret is bytes. It is copied into a string to compare with the ten ASCII digits
            // that the good key must give.
            EXPECT_EQ(std::string(params->secret.begin(), params->secret.end()), "1234567890");
        } else {
            EXPECT_EQ(params.error(), *c.params);
        }
    }
}

TEST(GroupThousands, PutsACommaBeforeEveryGroupOfThree) {
    // Cases sit around the 999/1000 boundary, keep inner zeros ("4,096", "20,001"), and reach the
    // uint64 maximum of twenty digits, which makes seven groups.
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "0"},
        {7, "7"},
        {200, "200"},
        {999, "999"},
        {1000, "1,000"},
        {4096, "4,096"},
        {20000, "20,000"},
        {20001, "20,001"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(group_thousands(n), text) << n;
}

}  // namespace
}  // namespace kelvaris::safe
