/*
 * Converts UTF-8 text to NFC and tests for it through ICU's shared normalizer. Both functions
 * return early for pure ASCII, which NFC never changes, so ICU is reached only for other text.
 * When ICU reports an error, the text counts as normalized and is returned as it came.
 */
#include "text_normalization.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <protocol/utf8_validation.h>

namespace nerim::detail {

namespace {

// The instance belongs to ICU and must not be deleted; null means ICU could not provide it.
const icu::Normalizer2* nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

} // namespace

bool isNFC(std::string_view text) {
    if (isASCII(text)) {
        return true;
    }
    const icu::Normalizer2* normalizer = nfcNormalizer();
    // True here agrees with nfc(), which returns the text unchanged in the same case.
    if (normalizer == nullptr) {
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    const bool normalized = normalizer->isNormalizedUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    return U_FAILURE(status) || normalized;
}

std::string nfc(std::string_view text) {
    if (isASCII(text)) {
        return std::string(text);
    }
    const icu::Normalizer2* normalizer = nfcNormalizer();
    if (normalizer == nullptr) {
        return std::string(text);
    }
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                              sink, nullptr, status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    return out;
}

} // namespace nerim::detail
