/*
 * Creates, parses and prints UUIDs as 16 bytes and as 36-character dashed text. Both printing
 * methods share format() and differ only in the digit table, and the canonical check is a parse
 * followed by a print.
 */
#include <stdexcept>

#include <base/hex.h>
#include <openssl/rand.h>

#include <core/identity/uuid.h>

namespace nerim {
namespace {

constexpr bool isDashPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // These are byte indexes: two digits per byte put the dashes at characters 8, 13, 18 and
        // 23, matching isDashPosition().
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

} // namespace

UUID UUID::random() {
    std::array<std::uint8_t, 16> bytes;
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("no random bytes for a UUID");
    }
    // Marks version 4 and the RFC variant, leaving 122 random bits; 0xFF would become 0x4F here
    // and 0xBF in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isDashPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = hexDigitValue(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // The OR needs the zeroed array: digits a and 5 give 0xA0, then 0xA5.
        bytes[nibble / 2] =
            static_cast<std::uint8_t>(bytes[nibble / 2] | (value << (nibble % 2 == 0 ? 4 : 0)));
        ++nibble;
    }
    return UUID(bytes);
}

bool UUID::isCanonicalLowercase(std::string_view text) {
    const auto parsed = parse(text);
    // Printing again exposes any uppercase digit that parse() let through.
    return parsed && parsed->lowercaseString() == text;
}

std::string UUID::uppercaseString() const {
    return format(bytes_, "0123456789ABCDEF");
}
std::string UUID::lowercaseString() const {
    return format(bytes_, "0123456789abcdef");
}

} // namespace nerim
