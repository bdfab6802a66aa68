// The password rules of a new Safe, on the edge cases of each rule.
#include "safe/strength.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelvaris::safe {
namespace {

constexpr const char* kShort = "Use at least 10 characters.";
constexpr const char* kCommon = "That is one of the most common passwords.";
constexpr const char* kRepeat = "Avoid repeating the same characters.";
constexpr const char* kRun = "Avoid keyboard or alphabet runs like qwert or 12345.";
constexpr const char* kVariety = "Use more different characters.";
constexpr const char* kMix = "Mix letters with numbers or symbols (or use 16+ characters).";

TEST(SafePasswordStrength, EachRuleAtItsEdges) {
    struct Case {
        std::string_view password;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"", {kShort, kMix}},
        // Length counts characters, not bytes.
        {"Zq8!mW3#k", {kShort}},
        {"Zq8!mW3#kT", {}},
        {"\u00df\u00fc\u00e9\u00e0\u00e7\u00f1\u00f8\u00e5\u00e6", {kShort, kMix}},
        // Lower-case letters only: the classes rule until 16 characters.
        {"qmzpbvnrtl", {kMix}},
        {"qmzpbvnrtlkwhjgd", {}},
        {"QMZPBVNRTL", {kMix}},
        {"\u00df\u00fc\u00e9\u00e0\u00e7\u00f1\u00f8\u00e5\u00e6\u0153", {kMix}},
        // Upper case with digits, a space, a non-ASCII digit: two classes.
        {"QMZPBV7N3T8L", {}},
        {"qmzp bvnrtl", {}},
        {"qmzpbvnrtl\u0663", {}},
        {"\u00df\u00fc\u00e9\u00e0\u00e7\u00f1\u00f8\u00e5\u00e6\u01531", {}},
        // Common passwords: the cut of form A drops what surrounds the entry, the substitution
        // turns symbols and digits into letters, form B drops the digits form A keeps.
        {"password1234", {kCommon}},
        {"!!Password!!", {kCommon}},
        {"p@ssw0rd!!", {kCommon}},
        {"Kelvaris2024!", {kCommon}},
        {"1qaz2wsx", {kShort, kCommon}},
        {"Hel2lo##8#", {kCommon}},
        // Containment allows at most three more bytes than the entry.
        {"xpasswordxy", {kCommon, kMix}},
        {"xxpasswordxy", {kMix}},
        {"abc", {kShort, kCommon, kMix}},
        {"abcq", {kShort, kMix}},
        // Repetition: four in a row, or one block repeated.
        {"Zq8!aaaa#Lm2", {kRepeat}},
        {"Zq8!aaa#Lm2x", {}},
        {"abcabcabc", {kShort, kRepeat, kMix}},
        {"Xy1!Xy1!Xy1!", {kRepeat, kVariety}},
        {"aabaabaab", {kShort, kRepeat, kMix}},
        // Runs of five keys or letters, either way, after lower-casing.
        {"Zm9!qwert#", {kRun}},
        {"Zm9!ytrew#", {kRun}},
        {"Zm9!QWERT#", {kRun}},
        {"Zm9!54321#", {kRun}},
        {"Zm9!vwxyz#", {kRun}},
        {"Zm9!qwer#x", {}},
        // Variety: fewer than six different characters from ten on.
        {"Ab1!Ab1!AA", {kVariety}},
        {"Ab1!Cd1!Ab", {}},
        {"a1a1a1a1a1", {kRepeat, kVariety}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_password_strength(c.password), c.messages) << c.password;
    }
}

TEST(SafePasswordStrength, TheListIsInTheFoldedFormAndEachEntryIsRefused) {
    int with_digits = 0;
    bool has_own_name = false;
    for (const std::string_view entry : common_passwords()) {
        SCOPED_TRACE(std::string(entry));
        EXPECT_GE(entry.size(), 3u);
        EXPECT_LE(entry.size(), 13u);
        bool digits = false;
        for (const char c : entry) {
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
            digits = digits || (c >= '0' && c <= '9');
        }
        with_digits += digits ? 1 : 0;
        has_own_name = has_own_name || entry == "kelvaris";
        const auto messages = check_password_strength(entry);
        EXPECT_NE(std::find(messages.begin(), messages.end(), kCommon), messages.end());
    }
    EXPECT_EQ(with_digits, 2);
    EXPECT_TRUE(has_own_name);
}

}  // namespace
}  // namespace kelvaris::safe
