// A login's two-factor setup key: parse_totp_setup on any text (a pasted key or link, a CSV
// cell), then the code of whatever it accepts.
//
// Holds: an accepted text gives a secret of at least 10 bytes, a period above 0, 6 to 8 digits
// and one of the three hashes, and a code of exactly that many decimal digits; a refusal is one
// of the seven messages (three with the offending value in place); a plain key that parses,
// written again in Base32, parses to the same secret, alone and inside a link.
#include "safe/totp_setup.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "safe/gate.hpp"
#include "support.hpp"

namespace {

namespace safe = kelvaris::safe;
using kelvaris::fuzz::expect;

constexpr std::string_view kFixedTexts[] = {
    "That two-factor key does not look right. Paste the setup key the site showed (letters A\u2013Z and "
    "digits 2\u20137), or its otpauth:// link.",
    "That is a counter-based (HOTP) two-factor link. Kelvaris makes time-based codes only: keep this one in "
    "your authenticator app.",
    "That otpauth:// link is not a time-based (TOTP) one.",
    "That two-factor link is for Steam Guard codes, which Kelvaris does not make: keep it in your "
    "authenticator app.",
};
struct Template {
    std::string_view before, after;
};
constexpr Template kTemplates[] = {
    {"That two-factor link asks for ", " codes; Kelvaris makes SHA-1, SHA-256 and SHA-512 ones."},
    {"That two-factor link asks for ", "-digit codes; Kelvaris makes 6, 7 or 8-digit ones."},
    {"That two-factor link asks for a new code every ", " seconds, which Kelvaris cannot make."},
};

bool is_message(std::string_view text) {
    for (const auto fixed : kFixedTexts)
        if (text == fixed) return true;
    for (const auto& t : kTemplates)
        if (text.size() >= t.before.size() + t.after.size() && text.starts_with(t.before) &&
            text.ends_with(t.after))
            return true;
    return false;
}

bool same_secret(const kelvaris::crypto::SecretBytes& a, const kelvaris::crypto::SecretBytes& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelvaris::fuzz::as_text({data, size});
    const auto params = safe::parse_totp_setup(text);
    if (!params) {
        expect(is_message(params.error()), "a refusal is one of the messages");
        return 0;
    }
    expect(params->secret.size() >= 10, "a secret of at least 10 bytes");
    expect(params->period > 0, "a period above 0");
    expect(params->digits >= 6 && params->digits <= 8, "6 to 8 digits");
    expect(params->algorithm == kelvaris::crypto::HashAlgorithm::sha1 ||
               params->algorithm == kelvaris::crypto::HashAlgorithm::sha256 ||
               params->algorithm == kelvaris::crypto::HashAlgorithm::sha512,
           "one of the three hashes");

    std::uint64_t seconds = 0;
    for (std::size_t i = 0; i < 8 && i < size; ++i) seconds = seconds << 8 | data[i];
    const std::string code = safe::login_totp_code(*params, seconds);
    expect(code.size() == params->digits, "a code of the link's length");
    expect(code.find_first_not_of("0123456789") == std::string::npos, "a code of decimal digits");

    // A plain key that parses holds no ":"; a link always does.
    if (text.find(':') != std::string_view::npos) return 0;
    const std::string key = safe::base32_encode(params->secret);
    const auto again = safe::parse_totp_setup(key);
    expect(again.has_value() && same_secret(again->secret, params->secret),
           "the key written again reads back");
    const auto linked = safe::parse_totp_setup("otpauth://totp/Site?secret=" + key);
    expect(linked.has_value() && same_secret(linked->secret, params->secret), "the key in a link reads back");
    return 0;
}
