/*
 * Turns the raw bytes of a remote file into UTF-8 lines with an encoding label, and derives a
 * version string from size and modification time. A byte order mark decides the encoding; without
 * one only UTF-8 is accepted. Input that fits no case ends in an unsupportedEncoding exception.
 */
#include <bit>
#include <limits>
#include <vector>

#include <unicode/ustring.h>

#include <protocol/sha256.h>
#include <protocol/utf8_validation.h>
#include <ui/files/text/nerim_remote_text_cache_error.h>
#include <ui/files/text/nerim_remote_text_decoding.h>

namespace nerim {
namespace {

[[noreturn]] void unsupported() {
    throw NerimRemoteTextCacheError(NerimRemoteTextCacheErrorKind::unsupportedEncoding);
}

std::shared_ptr<const NerimRemoteTextLines> cut(std::string text) {
    // Line starts are 32-bit offsets; a file the viewer loads is far smaller.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        unsupported();
    }
    return std::make_shared<const NerimRemoteTextLines>(std::move(text));
}

// Strict UTF-16 to UTF-8 through ICU: an odd length or an unpaired surrogate fails.
std::string utf16ToUTF8(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0 || bytes.size() / 2 > std::numeric_limits<int32_t>::max()) {
        unsupported();
    }
    std::vector<UChar> units(bytes.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        // The bytes 41 00 become 0x0041 in little endian and 0x4100 in big endian.
        units[i] = static_cast<UChar>(bigEndian ? (first << 8) | second : (second << 8) | first);
    }
    if (units.empty()) {
        return {};
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // Sizing pass: without a buffer ICU reports the needed length together with an overflow
    // status, so that status is expected here.
    u_strToUTF8(nullptr, 0, &length, units.data(), static_cast<int32_t>(units.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        unsupported();
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    // ICU functions return at once when status already holds a failure, so the overflow must be
    // cleared first.
    status = U_ZERO_ERROR;
    u_strToUTF8(text.data(), length, &length, units.data(), static_cast<int32_t>(units.size()),
                &status);
    if (U_FAILURE(status)) {
        unsupported();
    }
    return text;
}

} // namespace

NerimDecodedText decodeRemoteText(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        const auto rest = bytes.substr(3);
        if (!detail::isValidUTF8(rest)) {
            unsupported();
        }
        return {cut(std::string(rest)), "UTF-8 with BOM"};
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return {cut(utf16ToUTF8(bytes.substr(2), false)), "UTF-16 LE"};
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return {cut(utf16ToUTF8(bytes.substr(2), true)), "UTF-16 BE"};
    }
    // NUL is valid UTF-8, but here it counts as a sign of binary data. The UTF-16 marks must be
    // tested earlier, since such text is full of NUL bytes.
    if (bytes.find('\0') != std::string_view::npos || !detail::isValidUTF8(bytes)) {
        unsupported();
    }
    return {cut(std::string(bytes)), "UTF-8"};
}

std::string sftpFileVersion(const NerimRemoteFile& file) {
    std::string fields(16, '\0');
    const auto time = std::bit_cast<std::uint64_t>(file.modifiedAt);
    for (int i = 0; i < 8; ++i) {
        // Most significant byte first, so the hash input is the same on any machine: i = 0 takes
        // bits 56 to 63, i = 7 the lowest eight. Size fills bytes 0 to 7, time bytes 8 to 15.
        fields[i] = static_cast<char>(file.size >> (56 - 8 * i));
        fields[8 + i] = static_cast<char>(time >> (56 - 8 * i));
    }
    return sha256(fields);
}

} // namespace nerim
