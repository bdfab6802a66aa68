// Two-factor setup keys as sites hand them out. The reading is lenient where people paste keys
// (groups, dashes, lower case, padding, a stray line break) and strict where a wrong guess would
// give wrong codes (an unknown hash, digit count or step length is refused, never defaulted).
#include "safe/totp_setup.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/utf8.hpp"
#include "safe/gate.hpp"
#include "safe/unicode.hpp"

namespace kelvaris::safe {
namespace {

constexpr std::string_view kScheme = "otpauth://";
// The RFC 4648 Base32 alphabet; a character's position in it is its 5-bit value.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// Shorter keys are too weak to be what a site meant; 16 Base32 characters give 10 bytes.
constexpr std::size_t kMinSecretBytes = 10;

// The refusal for a key that does not decode to at least kMinSecretBytes bytes, or a link with no
// secret.
constexpr std::string_view kBadKeyText =
    "That two-factor key does not look right. Paste the setup key the site showed (letters "
    "A\u2013Z and digits 2\u20137), or its otpauth:// link.";
constexpr std::string_view kHotpText =
    "That is a counter-based (HOTP) two-factor link. Kelvaris makes time-based codes only: keep "
    "this one in your authenticator app.";
constexpr std::string_view kNotTotpText = "That otpauth:// link is not a time-based (TOTP) one.";
constexpr std::string_view kSteamText =
    "That two-factor link is for Steam Guard codes, which Kelvaris does not make: keep it in your "
    "authenticator app.";

char ascii_upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compares byte by byte; only ASCII letters fold, so any other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Answers -1 for a byte that is not a hex digit.
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoded bytes read as UTF-8. The value may be the secret, so the buffers are sized up
// front and never reallocate, and the caller wipes what it is given.
std::string percent_decoded_text(std::string_view value) {
    crypto::SecretString bytes;
    bytes.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A % needs two hex digits after it: %41 becomes the byte 0x41, while %G1 or a % too near
        // the end is kept as it stands. A plus sign is not turned into a space.
        if (value[i] == '%' && value.size() - i >= 3) {
            const int hi = hex_value(value[i + 1]);
            const int lo = hex_value(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi << 4 | lo);
                i += 2;
                continue;
            }
        }
        bytes += value[i];
    }
    // Each byte at worst becomes U+FFFD. Past the small-string size the text lives on the heap,
    // so moving it out leaves no copy in this frame.
    std::string text;
    text.reserve(std::max<std::size_t>(bytes.size() * 3, sizeof(std::string)));
    const std::string_view view = bytes.view();
    // Well-formed sequences are copied whole; each ill-formed one becomes a single replacement
    // character, and the loop skips the length that ill_formed_length reports.
    for (std::size_t i = 0; i < view.size();) {
        const std::size_t start = i;
        if (utf8::next_code_point(view, i)) {
            text.append(view, start, i - start);
        } else {
            text += "\xEF\xBF\xBD";
            i += utf8::ill_formed_length(view, i);
        }
    }
    return text;
}

// An optional "+" then one or more ASCII digits, within the type.
template <class Number>
std::optional<Number> read_decimal(std::string_view text) {
    // Accepts +30 as 30; rejects an empty text, a lone +, a minus sign, spaces, and a value too
    // large for Number, which from_chars reports as an error.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string with_value(std::string_view before, std::string_view value, std::string_view after) {
    std::string text;
    text.reserve(before.size() + value.size() + after.size());
    text.append(before).append(value).append(after);
    return text;
}

Unexpected<std::string> refuse(std::string_view text) {
    return unexpected(std::string(text));
}

Expected<TotpParams, std::string> parse_link(std::string_view rest) {
    // The type is the text up to the first / or ?, so totp/Label?secret=... gives totp. hotp gets
    // its own refusal, anything else the not-TOTP one.
    const std::string_view type = rest.substr(0, rest.find_first_of("/?"));
    if (equals_ignoring_ascii_case(type, "hotp")) return refuse(kHotpText);
    if (!equals_ignoring_ascii_case(type, "totp")) return refuse(kNotTotpText);

    std::optional<std::string_view> query;
    // Without a ? there is no query, so the secret lookup fails and the link is refused with
    // kBadKeyText.
    if (const std::size_t mark = rest.find('?'); mark != std::string_view::npos)
        query = rest.substr(mark + 1);

    auto secret_text = otpauth_query_value(query, "secret");
    if (!secret_text) return refuse(kBadKeyText);
    auto secret = decode_base32(*secret_text);
    // The percent-decoded key text is wiped over its whole capacity as soon as it has been decoded
    // to bytes.
    crypto::secure_zero(secret_text->data(), secret_text->capacity());
    if (!secret || secret->size() < kMinSecretBytes) return refuse(kBadKeyText);

    // From here on a refusal drops `secret`, whose buffer wipes itself whole.
    TotpParams params{std::move(*secret)};
    if (auto value = otpauth_query_value(query, "algorithm")) {
        std::string name;
        // Dashes are dropped and letters upper-cased, so sha-256, SHA256 and Sha256 all pick
        // SHA-256; an unknown name is echoed back in this folded form.
        for (const char c : *value)
            if (c != '-') name += ascii_upper(c);
        if (name == "SHA1") {
            params.algorithm = crypto::HashAlgorithm::sha1;
        } else if (name == "SHA256") {
            params.algorithm = crypto::HashAlgorithm::sha256;
        } else if (name == "SHA512") {
            params.algorithm = crypto::HashAlgorithm::sha512;
        } else {
            return unexpected(with_value("That two-factor link asks for ", name,
                                         " codes; Kelvaris makes SHA-1, SHA-256 and SHA-512 ones."));
        }
    }
    if (const auto value = otpauth_query_value(query, "digits")) {
        const std::string_view trimmed = trim_white_space(*value);
        const auto digits = read_decimal<std::uint32_t>(trimmed);
        // Only 6, 7 or 8 digits are accepted; the trimmed text is echoed in the refusal.
        if (!digits || *digits < 6 || *digits > 8)
            return unexpected(with_value("That two-factor link asks for ", trimmed,
                                         "-digit codes; Kelvaris makes 6, 7 or 8-digit ones."));
        params.digits = *digits;
    }
    if (const auto value = otpauth_query_value(query, "period")) {
        const std::string_view trimmed = trim_white_space(*value);
        const auto period = read_decimal<std::uint64_t>(trimmed);
        // A zero period is refused because login_totp_code divides by it.
        if (!period || *period == 0)
            return unexpected(with_value("That two-factor link asks for a new code every ", trimmed,
                                         " seconds, which Kelvaris cannot make."));
        params.period = *period;
    }
    // Any non-empty encoder parameter is refused with the Steam text; an empty one is ignored.
    if (const auto value = otpauth_query_value(query, "encoder"); value && !trim_white_space(*value).empty())
        return refuse(kSteamText);
    return params;
}

}  // namespace

Expected<TotpParams, std::string> parse_totp_setup(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    // White space around the text is trimmed first. Anything not starting with the scheme is read
    // as a bare key, and 16 Base32 characters (80 bits) is the shortest one accepted.
    if (trimmed.size() >= kScheme.size() &&
        equals_ignoring_ascii_case(trimmed.substr(0, kScheme.size()), kScheme))
        return parse_link(trimmed.substr(kScheme.size()));
    auto secret = decode_base32(trimmed);
    if (!secret || secret->size() < kMinSecretBytes) return refuse(kBadKeyText);
    return TotpParams{std::move(*secret)};
}

std::optional<crypto::SecretBytes> decode_base32(std::string_view text) {
    if (text.empty()) return std::nullopt;
    crypto::SecretBytes out;
    out.reserve(text.size() * 5 / 8 + 1);  // never reallocates, so no copy is left behind
    std::uint32_t bits = 0;
    int waiting = 0;
    bool any = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = utf8::next_code_point(text, i);
        // Dashes, = padding and white space are skipped wherever they appear, which lets grouped
        // or padded keys through.
        if (c && (*c == U'-' || *c == U'=' || is_white_space(*c))) continue;
        // Letters are upper-cased. A non-ASCII code point, or bytes that are not valid UTF-8, map
        // to no alphabet position and end the decode with no secret.
        const char letter = c && *c < 0x80 ? ascii_upper(static_cast<char>(*c)) : '\0';
        const std::size_t position = letter == '\0' ? std::string_view::npos : kAlphabet.find(letter);
        if (position == std::string_view::npos) {
            crypto::secure_zero(&bits, sizeof bits);
            return std::nullopt;
        }
        any = true;
        // Each character adds five bits; once eight or more wait, the top eight are emitted. Eight
        // characters give 40 bits, or five bytes, and leftover bits that never fill a byte are
        // dropped.
        bits = (bits << 5 | static_cast<std::uint32_t>(position)) & 0x1FFF;  // at most 12 bits wait
        waiting += 5;
        if (waiting >= 8) {
            waiting -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> waiting));
        }
    }
    crypto::secure_zero(&bits, sizeof bits);
    // A text of separators only decodes no character, so it gives no secret, just as an empty text
    // does.
    if (!any) return std::nullopt;
    return out;
}

std::optional<std::string> otpauth_query_value(std::optional<std::string_view> query, std::string_view key) {
    // Parameters are split on &, names are compared ignoring ASCII case, and the first match wins.
    // A parameter without = is skipped, and secret= gives an empty text rather than none.
    if (!query) return std::nullopt;
    std::string_view rest = *query;
    while (true) {
        const std::size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        if (const std::size_t equals = piece.find('='); equals != std::string_view::npos) {
            if (equals_ignoring_ascii_case(piece.substr(0, equals), key))
                return percent_decoded_text(piece.substr(equals + 1));
        }
        if (amp == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(amp + 1);
    }
}

std::string login_totp_code(const TotpParams& params, std::uint64_t unix_seconds) {
    // The counter is the number of whole periods since the epoch, the same way check_totp_code
    // steps its own codes.
    const std::uint64_t counter = unix_seconds / params.period;
    // Ten digits already exceed any 31-bit value; the bound keeps a stray count from overflowing.
    std::uint64_t modulus = 1;
    for (std::uint32_t i = 0; i < params.digits && i < 10; ++i) modulus *= 10;
    std::uint64_t value = hotp(params.algorithm, params.secret, counter) % modulus;
    // The code is filled from the right and left-padded with zeros: a value of 4567 with 6 digits
    // gives 004567.
    std::string code(params.digits, '0');
    for (std::size_t i = code.size(); i > 0 && value > 0; --i, value /= 10)
        code[i - 1] = static_cast<char>('0' + value % 10);
    return code;
}

}  // namespace kelvaris::safe
