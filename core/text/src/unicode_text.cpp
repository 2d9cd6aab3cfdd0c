/*
 * Normalizes UTF-8 to NFC through ICU, compares texts by that form, and trims Unicode whitespace
 * from both ends. When ICU reports a failure, normalization hands back the input bytes, so
 * comparison then falls back to those.
 */
#include <cstdint>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <core/text/unicode_text.h>

namespace nerim {

std::string nfcNormalized(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) {
        return std::string(text);
    }
    // ICU calls do nothing when handed a failed status, so an error from the check above must be
    // cleared before normalizing.
    status = U_ZERO_ERROR;
    auto normalized = nfc->normalize(source, status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    std::string result;
    normalized.toUTF8String(result);
    return result;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    // Equal bytes skip normalization. Otherwise U+00E9 matches "e" followed by U+0301, since both
    // compose to U+00E9.
    return a == b || nfcNormalized(a) == nfcNormalized(b);
}

} // namespace nerim

namespace nerim {

std::string trimmedWhitespace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // Ill-formed UTF-8 gives a negative c, which ends the trimming and keeps those bytes.
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        start = next;
    }
    std::int32_t end = length;
    // For text that is all whitespace, start already equals length, so this loop is skipped and
    // the result is empty.
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        end = previous;
    }
    return std::string(
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

} // namespace nerim
