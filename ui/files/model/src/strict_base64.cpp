/*
 * Turns bytes into padded base64 and back, using the alphabet that ends in + and /. Both
 * directions pass through a 24-bit group, three bytes on one side and four digits on the other.
 * The encoder indexes the alphabet directly, while the decoder uses a reverse table computed from
 * it at compile time. Decoding accepts just the spelling the encoder would give, so a text that
 * decodes also encodes back to itself.
 */
#include <array>
#include <cstdint>

#include <ui/files/model/strict_base64.h>

namespace nerim::files_detail {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decodingTable() {
    std::array<int, 256> table{};
    // '=' keeps -1 too, so padding anywhere but at the end of the last group is refused as a bad
    // digit.
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return table;
}

constexpr auto decoding = decodingTable();

} // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            // Shifts for missing bytes as well, which keeps the present ones at the top: the
            // single byte 0x4D gives 0x4D0000, hence "TQ==".
            group <<= 8;
            if (j < count) {
                group |= static_cast<unsigned char>(bytes[i + j]);
            }
        }
        for (std::size_t j = 0; j < 4; ++j) {
            // count bytes fill count + 1 digits; the remaining places are padding.
            out += j <= count ? alphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
        }
    }
    return out;
}

std::optional<std::string> base64DecodeStrict(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        if (last) {
            padding = text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0;
        }
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            group <<= 6;
            // Comes after the shift, so that the digits already read stay aligned to the top of
            // the group.
            if (j >= 4 - padding) {
                continue;
            }
            const int value = decoding[static_cast<unsigned char>(text[i + j])];
            if (value < 0) {
                return std::nullopt;
            }
            group |= static_cast<std::uint32_t>(value);
        }
        // Bits that the padding leaves unused must be zero.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        for (std::size_t j = 0; j < 3 - padding; ++j) {
            out += static_cast<char>((group >> (16 - 8 * j)) & 0xFF);
        }
    }
    return out;
}

} // namespace nerim::files_detail
