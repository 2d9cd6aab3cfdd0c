/*
 * Turns arbitrary bytes into valid UTF-8, copying well-formed sequences unchanged and putting one
 * replacement character for each broken stretch. The decoding loop asks sequenceAt for a length
 * and a verdict at each position; since that length is at least 1, the loop always advances.
 */
#include <cstdint>

#include <core/client/utf8_lossy.h>

namespace nerim {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `i`, or the length of its maximal ill-formed
// subpart (at least 1) with `valid` false.
std::size_t sequenceAt(std::string_view s, std::size_t i, bool& valid) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    valid = true;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    // Bounds for the second byte only; later ones take 80 to BF. Narrowing them shuts out overlong
    // forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        valid = false;
        return 1;
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < need; ++k) {
        const std::size_t at = i + 1 + k;
        if (at >= s.size()) {
            valid = false;
            return length;
        }
        const std::uint8_t next = byte(at);
        const std::uint8_t lo = k == 0 ? low : 0x80;
        const std::uint8_t hi = k == 0 ? high : 0xBF;
        // The offending byte is not counted, so it is examined again as a lead: E2 82 41 gives
        // length 2, one replacement, then a plain A.
        if (next < lo || next > hi) {
            valid = false;
            return length;
        }
        ++length;
    }
    return length;
}

} // namespace

std::string decodeUTF8Lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool valid = false;
        const std::size_t length = sequenceAt(bytes, i, valid);
        if (valid) {
            text.append(bytes.substr(i, length));
        } else {
            text.append(replacement);
        }
        i += length;
    }
    return text;
}

} // namespace nerim
