/*
 * Builds kitty graphics commands as escape sequences and strips the framing from the replies, so
 * tests can compare plain strings. Payload bytes made by ramp() or zlibCompress() go through
 * base64() into kittyCommandBytes(), and KittyHarness feeds the result to its terminal. Replies
 * gather in the delegate until takeReplies() empties it, so each call covers only what came since
 * the last one.
 */
#include "kitty_harness.h"

#include <stdexcept>

#include <zlib.h>

namespace brisel::testing {

std::string KittyHarness::takeReplies() {
    return takeKittyReplies(delegate->replies);
}

std::string kittyCommandBytes(std::string_view keys, std::string_view payload) {
    std::string apc = "\x1b_G";
    apc += keys;
    // The separator is written only with a payload, so a command of keys alone ends right after
    // them.
    if (!payload.empty()) {
        apc += ';';
        apc += payload;
    }
    apc += "\x1b\\";
    return apc;
}

std::string takeKittyReplies(std::string& all) {
    std::string out;
    std::size_t at = 0;
    while (at < all.size()) {
        const std::size_t start = all.find("\x1b_", at);
        const std::size_t end = all.find("\x1b\\", start);
        if (start == std::string::npos || end == std::string::npos) {
            // Bytes that are not a complete reply are shown in the result, so that a comparison
            // fails visibly instead of losing them.
            out += "<unframed:" + all.substr(at) + ">";
            break;
        }
        if (!out.empty()) {
            out += '|';
        }
        // Skips ESC _ but keeps the G, giving for example Gi=1;OK.
        out += all.substr(start + 2, end - start - 2);
        at = end + 2;
    }
    all.clear();
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                       (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                       std::uint8_t(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (left == 2) {
            v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        }
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        // One leftover byte gives two characters and two equals signs, two bytes give three and
        // one: "A" becomes QQ== and "AB" becomes QUI=.
        out += left == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64(const Bytes& bytes) {
    return base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Bytes zlibCompress(const Bytes& bytes, int level) {
    // compressBound gives the worst case; compress2 then overwrites size with the real length, to
    // which the buffer is cut.
    uLongf size = compressBound(bytes.size());
    Bytes out(size);
    if (compress2(out.data(), &size, bytes.data(), bytes.size(), level) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes ramp(std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The values run 3, 10, 17 and wrap modulo 256: index 36 gives 255 and index 37 gives 6.
        out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return out;
}

} // namespace brisel::testing
