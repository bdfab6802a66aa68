// The password rules. The password and the texts made from it stay in buffers that wipe
// themselves; only the fixed messages leave.
#include "safe/strength.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "crypto/secret.hpp"
#include "safe/unicode.hpp"

namespace kelvaris::safe {
namespace {

using Chars = SecretCodePoints;

// Common passwords in the folded form of the rule (lower-case letters; two keep the digit 2 that
// the folding leaves between letters, from "1qaz2wsx" and "zaq12wsx").
constexpr std::array<std::string_view, 76> kCommonPasswords = {
    "password",  "qwerty",   "iloveyou",   "admin",    "welcome",   "monkey",   "dragon",   "letmein",
    "football",  "baseball", "sunshine",   "princess", "master",    "shadow",   "superman", "batman",
    "trustno",   "michael",  "jennifer",   "jordan",   "hunter",    "ranger",   "buster",   "soccer",
    "harley",    "charlie",  "thomas",     "hockey",   "killer",    "george",   "andrew",   "starwars",
    "whatever",  "freedom",  "computer",   "secret",   "summer",    "flower",   "hello",    "loveme",
    "ashley",    "bailey",   "qwertyuiop", "zxcvbnm",  "abc",       "login",    "access",   "mustang",
    "maggie",    "pepper",   "ginger",     "joshua",   "cheese",    "matrix",   "orange",   "banana",
    "chocolate", "cookie",   "daniel",     "jessica",  "nicole",    "tigger",   "purple",   "silver",
    "internet",  "samsung",  "google",     "qazwsx",   "asdfghjkl", "kelvaris", "qaz2wsx",  "zaqi2wsx",
    "lovely",    "angel",    "dolphin",    "changeme",
};

// Keyboard and alphabet rows, each also tried reversed.
constexpr std::array<std::u32string_view, 6> kRows = {
    U"`1234567890-=", U"qwertyuiop[]\\", U"asdfghjkl;'", U"zxcvbnm,./", U"abcdefghijklmnopqrstuvwxyz",
    U"0123456789",
};

// Five characters of one keyboard or alphabet row in a row count as a run; a text shorter than
// this skips the row check.
constexpr std::size_t kRunLength = 5;

// Folds look-alike digits and symbols to a letter, so p@ssw0rd and password compare equal; any
// other character passes through unchanged.
char32_t substitute(char32_t c) {
    switch (c) {
        case U'!':
        case U'1':
            return U'i';
        case U'$':
        case U'5':
            return U's';
        case U'0':
            return U'o';
        case U'3':
            return U'e';
        case U'4':
        case U'@':
            return U'a';
        case U'7':
            return U't';
        default:
            return c;
    }
}

// Encodes one code point as UTF-8, for example U+00E9 as 0xC3 0xA9, so the folded forms compare
// byte for byte with the UTF-8 entries of the common list.
void append_utf8(crypto::SecretString& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_ascii_letter_or_digit(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Form A: from the first to the last alphabetic character, substituted, letters and digits kept.
crypto::SecretString form_a(const Chars& lower) {
    crypto::SecretString out;
    out.reserve(lower.size() * 4);
    // Characters before the first letter and after the last are dropped, so password123! folds to
    // password; a text with no letter gives an empty form.
    const auto first = std::find_if(lower.begin(), lower.end(), is_alphabetic);
    if (first == lower.end()) return out;
    const auto last = std::find_if(lower.rbegin(), lower.rend(), is_alphabetic).base();
    for (auto it = first; it != last; ++it) {
        const char32_t c = substitute(*it);
        // Inside the span, digits left after substitution are kept and punctuation is dropped:
        // pass2word stays pass2word here.
        if (c < 0x80 ? is_ascii_letter_or_digit(c) : is_alphanumeric(c)) append_utf8(out, c);
    }
    return out;
}

// Form B: the whole text substituted, alphabetic characters kept.
crypto::SecretString form_b(const Chars& lower) {
    crypto::SecretString out;
    out.reserve(lower.size() * 4);
    // Unlike form A, digits that stay digits are dropped, and symbols at either end fold too:
    // !pass2word becomes ipassword.
    for (const char32_t c : lower) {
        const char32_t substituted = substitute(c);
        if (is_alphabetic(substituted)) append_utf8(out, substituted);
    }
    return out;
}

bool is_common(const Chars& lower) {
    const crypto::SecretString a = form_a(lower);
    const crypto::SecretString b = form_b(lower);
    // A password breaks the rule when either form equals an entry, or when form A holds an entry
    // longer than four bytes and is at most three bytes longer than it: monkey is found in
    // xmonkeyab (9 bytes) but not in xmonkeyabcd (11).
    return std::any_of(kCommonPasswords.begin(), kCommonPasswords.end(), [&](std::string_view entry) {
        return a.view() == entry || b.view() == entry ||
               (entry.size() > 4 && a.size() <= entry.size() + 3 &&
                a.view().find(entry) != std::string_view::npos);
    });
}

// Checked on the typed text, so case counts: aaaa (a run of four) and abcabc (one block twice)
// break it, aaAA does not.
bool is_repetitive(const Chars& typed) {
    const std::size_t n = typed.size();
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        run = i > 0 && typed[i] == typed[i - 1] ? run + 1 : 1;
        if (run >= 4) return true;
    }
    if (n < 4) return false;
    // Only block lengths that divide n can tile the whole text; for n = 6 the blocks 1, 2 and 3
    // are tried, and every character must equal the one a block before it.
    for (std::size_t block = 1; block <= n / 2; ++block) {
        if (n % block != 0) continue;
        bool repeated = true;
        for (std::size_t i = block; i < n && repeated; ++i) repeated = typed[i] == typed[i - block];
        if (repeated) return true;
    }
    return false;
}

// Runs are looked for in the lower-cased text, so QWERT counts as well as qwert, and each row is
// also read backwards, so 54321 and trewq count too.
bool has_row_run(const Chars& lower) {
    if (lower.size() < kRunLength) return false;
    for (const std::u32string_view row : kRows) {
        const std::u32string reversed(row.rbegin(), row.rend());
        for (const std::u32string_view line : {row, std::u32string_view(reversed)}) {
            for (std::size_t r = 0; r + kRunLength <= line.size(); ++r) {
                const auto window = line.substr(r, kRunLength);
                for (std::size_t p = 0; p + kRunLength <= lower.size(); ++p) {
                    if (std::equal(window.begin(), window.end(),
                                   lower.begin() + static_cast<std::ptrdiff_t>(p)))
                        return true;
                }
            }
        }
    }
    return false;
}

// Counts different code points in a sorted copy; case counts, so A and a are two.
std::size_t distinct_count(const Chars& typed) {
    Chars sorted = typed;
    std::sort(sorted.begin(), sorted.end());
    return static_cast<std::size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
}

// Lower case, upper case, digits and anything not alphanumeric are the four classes; ASCII is
// tested by range and other characters through the Unicode helpers, so abc123 gives 2 and Abc-1
// gives 4.
std::size_t class_count(const Chars& typed) {
    bool lower = false, upper = false, digit = false, other = false;
    for (const char32_t c : typed) {
        const bool ascii = c < 0x80;
        lower = lower || (ascii ? (c >= U'a' && c <= U'z') : is_lower_case(c));
        upper = upper || (ascii ? (c >= U'A' && c <= U'Z') : is_upper_case(c));
        digit = digit || (ascii ? (c >= U'0' && c <= U'9') : is_numeric(c));
        other = other || !is_alphanumeric(c);
    }
    return std::size_t{lower} + std::size_t{upper} + std::size_t{digit} + std::size_t{other};
}

}  // namespace

std::span<const std::string_view> common_passwords() noexcept {
    return kCommonPasswords;
}

std::vector<std::string> check_password_strength(std::string_view password) {
    // The length, repetition, distinct and class rules use the typed code points, while the
    // common-list and row rules use the lower-cased ones; n counts code points, not bytes.
    const Chars typed = secret_code_points(password);
    const crypto::SecretString lower_text = to_lower(password);
    const Chars lower = secret_code_points(lower_text.view());
    const std::size_t n = typed.size();

    std::vector<std::string> messages;
    // Every rule is checked, so one password can get several messages, in this order; an empty
    // result means it passes.
    if (n <= 9) messages.emplace_back("Use at least 10 characters.");
    if (is_common(lower)) messages.emplace_back("That is one of the most common passwords.");
    if (is_repetitive(typed)) messages.emplace_back("Avoid repeating the same characters.");
    if (has_row_run(lower)) messages.emplace_back("Avoid keyboard or alphabet runs like qwert or 12345.");
    // The distinct-character rule only applies once the length rule is met. Password1! gets only
    // the common-password message: 10 code points, 9 different, all four classes, and form A folds
    // it to password.
    if (n >= 10 && distinct_count(typed) < 6) messages.emplace_back("Use more different characters.");
    // A text of a single class passes once it has 16 code points or more.
    if (class_count(typed) < 2 && n < 16)
        messages.emplace_back("Mix letters with numbers or symbols (or use 16+ characters).");
    return messages;
}

}  // namespace kelvaris::safe
