/*
 * Converts between bytes and Base64 text by moving bits through a 32-bit integer, three bytes to
 * four symbols. Encoding handles whole groups first and then a tail of one or two bytes. Decoding
 * takes one symbol at a time, emits a byte whenever eight bits are waiting, and judges length and
 * padding only after the last character.
 */
#include "base64.h"

#include <array>

namespace nerim::identity_detail {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes, Base64Padding padding) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One left-over byte gives two symbols and two bytes give three; the bits that no byte
        // fills are zero.
        const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) {
            out += alphabet[(v >> 6) & 63];
        }
        if (padding == Base64Padding::keep) {
            out.append(3 - rest, '=');
        }
    }
    return out;
}

std::optional<SecretBytes> base64Decode(std::string_view text) {
    SecretBytes out;
    // Reserves at least the decoded size, so the buffer need not grow while it fills with secret
    // bytes.
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t accumulator = 0;
    int bits = 0;
    std::size_t padding = 0;
    std::size_t symbols = 0;
    for (const char c : text) {
        if (isSpace(c)) {
            continue;
        }
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = sextet(c);
        if (value < 0 || padding > 0) {
            return std::nullopt;
        }
        ++symbols;
        // For "TQ" the values 19 and 16 make 1232 in 12 bits; dropping the low 4 leaves 77, the
        // letter M.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
        }
    }
    accumulator = 0;
    // A lone last symbol carries 6 bits, too few for a byte. "TQ" and "TQ==" pass, but "TQ=" fails
    // because 2 + 1 is not a multiple of 4.
    if (symbols % 4 == 1 || padding > 2 || (padding > 0 && (symbols + padding) % 4 != 0)) {
        return std::nullopt;
    }
    return out;
}

} // namespace nerim::identity_detail
