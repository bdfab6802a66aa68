// The texts pass through ICU's C interface in UTF-16 buffers of our own that wipe themselves, so
// a password or answer is never left in a buffer ICU owns. What ICU keeps on its own stack while
// it works (the normaliser's and case mapper's scratch space) is out of our reach.
#include "safe/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "base/utf8.hpp"

namespace kelvaris::safe {
namespace {

using Utf16 = std::vector<UChar, crypto::ZeroingAllocator<UChar>>;

// Texts beyond ICU's int32 lengths are left as they are; no caller comes near (inputs are bounded
// by the command layer).
bool fits_icu(std::size_t size) {
    return size <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4);
}

std::optional<Utf16> to_utf16(std::string_view text) {
    if (!fits_icu(text.size()) || !utf8::is_valid(text)) return std::nullopt;
    // UTF-8 never takes fewer code units in UTF-16 than bytes.
    Utf16 out(text.size() + 1);
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &error);
    if (U_FAILURE(error)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

crypto::SecretString to_utf8(const Utf16& text) {
    // At most three bytes per UTF-16 code unit.
    crypto::SecretString out(text.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &error);
    // ICU's own normal forms and case maps are well-formed; nothing here can fail but memory.
    if (U_FAILURE(error)) std::abort();
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Runs an ICU transform that takes (dest, capacity, error) and gives the needed length, growing
// the output once when the first guess was short.
template <class Transform>
std::optional<Utf16> transform(const Utf16& source, Transform&& run) {
    Utf16 out(source.size() * 2 + 16);
    for (int round = 0; round < 2; ++round) {
        UErrorCode error = U_ZERO_ERROR;
        const int32_t length = run(out.data(), static_cast<int32_t>(out.size()), &error);
        if (error == U_BUFFER_OVERFLOW_ERROR && round == 0) {
            // Resizing a zeroing vector wipes the old storage as it frees it.
            out.assign(static_cast<std::size_t>(length) + 1, 0);
            continue;
        }
        if (U_FAILURE(error)) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

crypto::SecretString normalise(std::string_view text, const UNormalizer2* (*instance)(UErrorCode*)) {
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* normaliser = instance(&error);
    const auto source = to_utf16(text);
    if (U_FAILURE(error) || !source) return crypto::SecretString(text);
    const auto result = transform(*source, [&](UChar* out, int32_t capacity, UErrorCode* status) {
        return unorm2_normalize(normaliser, source->data(), static_cast<int32_t>(source->size()), out,
                                capacity, status);
    });
    if (!result) return crypto::SecretString(text);
    return to_utf8(*result);
}

bool has(char32_t c, UProperty property) noexcept {
    return c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), property);
}

template <class Out>
void decode_into(std::string_view text, Out& out) {
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const auto c = utf8::next_code_point(text, i)) {
            out.push_back(*c);
        } else {
            out.push_back(U'\uFFFD');
            ++i;
        }
    }
}

}  // namespace

crypto::SecretString to_nfc(std::string_view text) {
    return normalise(text, unorm2_getNFCInstance);
}

crypto::SecretString to_nfkc(std::string_view text) {
    return normalise(text, unorm2_getNFKCInstance);
}

crypto::SecretString to_lower(std::string_view text) {
    const auto source = to_utf16(text);
    if (!source) return crypto::SecretString(text);
    // The empty locale is the root locale: no language's special rules.
    const auto result = transform(*source, [&](UChar* out, int32_t capacity, UErrorCode* status) {
        return u_strToLower(out, capacity, source->data(), static_cast<int32_t>(source->size()), "", status);
    });
    if (!result) return crypto::SecretString(text);
    return to_utf8(*result);
}

bool is_white_space(char32_t c) noexcept {
    return has(c, UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) noexcept {
    return has(c, UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t c) noexcept {
    return is_alphabetic(c) || is_numeric(c);
}

// The general categories Nd, Nl and No.
bool is_numeric(char32_t c) noexcept {
    return c <= 0x10FFFF && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

bool is_lower_case(char32_t c) noexcept {
    return has(c, UCHAR_LOWERCASE);
}

bool is_upper_case(char32_t c) noexcept {
    return has(c, UCHAR_UPPERCASE);
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    decode_into(text, out);
    return out;
}

SecretCodePoints secret_code_points(std::string_view text) {
    SecretCodePoints out;
    decode_into(text, out);
    return out;
}

crypto::SecretString remove_white_space(std::string_view text) {
    crypto::SecretString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const auto c = utf8::next_code_point(text, i);
        if (!c) ++i;  // a byte that does not decode is kept as it is
        if (!c || !is_white_space(*c)) out.append(text.substr(start, i - start));
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const auto c = utf8::next_code_point(text, i);
        if (!c) ++i;
        if (c && is_white_space(*c)) continue;
        if (begin == text.size()) begin = start;
        end = i;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::size_t scalar_count(std::string_view text) noexcept {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        if (!utf8::next_code_point(text, i)) ++i;
    }
    return count;
}

}  // namespace kelvaris::safe
