/*
 * Trims, case-folds and lower-cases UTF-8 text with ICU. Trimming walks code points inward from
 * both ends using ICU's decoding macros and returns a view into the input. Folding and lowering
 * convert to an ICU string and back. Input longer than int32_t's maximum is returned unchanged,
 * because ICU lengths are 32-bit.
 */
#include "applock/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace kelvaris::applock {
namespace {

constexpr auto kIcuMax = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());

icu::UnicodeString to_unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    // Too long for ICU's 32-bit offsets, so it is returned untrimmed.
    if (text.size() > kIcuMax) return text;
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
// ICU's decoding macros narrow their intermediate values on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
        U8_NEXT(text.data(), next, length, c);
#pragma GCC diagnostic pop
        // A negative c marks an ill-formed sequence, which stops the scan, so bytes that are not
        // UTF-8 are kept as text: "\xff a" is not trimmed at its start.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
        // U8_PREV never steps below start, so the two scans cannot cross; for all-white-space text
        // the first loop reaches length and the result is empty.
        U8_PREV(text.data(), start, previous, c);
#pragma GCC diagnostic pop
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    // A view into the caller's text, valid only as long as that text is.
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string case_folded(std::string_view text) {
    if (text.size() > kIcuMax) return std::string(text);
    std::string folded;
    to_unicode(text).foldCase().toUTF8String(folded);
    return folded;
}

std::string lower_cased(std::string_view text) {
    if (text.size() > kIcuMax) return std::string(text);
    std::string lowered;
    // The root locale keeps the sort order independent of the user's locale.
    to_unicode(text).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    return lowered;
}

}  // namespace kelvaris::applock
