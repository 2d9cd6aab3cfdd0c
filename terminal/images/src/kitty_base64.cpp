#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include <terminal/images/kitty_base64.h>

namespace brisel {

namespace {

constexpr std::uint8_t skip = 0xFF;
constexpr std::uint8_t padding = 0xFE;

constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> table{};
    table.fill(skip);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    table['='] = padding;
    return table;
}

constexpr std::array<std::uint8_t, 256> table = makeTable();

// The value of a character at each of the four places of a group, already shifted; a
// character outside the alphabet sets a bit above the 24 data bits.
constexpr std::uint32_t notData = 0x01000000;
constexpr std::array<std::uint32_t, 256> placed(int shift) {
    std::array<std::uint32_t, 256> out{};
    for (std::size_t i = 0; i < 256; ++i) {
        out[i] = table[i] < 64 ? std::uint32_t{table[i]} << shift : notData;
    }
    return out;
}
constexpr std::array<std::uint32_t, 256> place0 = placed(18);
constexpr std::array<std::uint32_t, 256> place1 = placed(12);
constexpr std::array<std::uint32_t, 256> place2 = placed(6);
constexpr std::array<std::uint32_t, 256> place3 = placed(0);

} // namespace

std::uint8_t* KittyBase64Decoder::writeOpenGroup(std::uint8_t* write) {
    if (count_ >= 2) {
        const std::uint32_t v = group_ << (6 * (4 - count_));
        *write++ = static_cast<std::uint8_t>(v >> 16);
        if (count_ == 3) {
            *write++ = static_cast<std::uint8_t>(v >> 8);
        }
    }
    group_ = 0;
    count_ = 0;
    return write;
}

bool KittyBase64Decoder::feed(ByteSpan text, Bytes& out) {
    const std::size_t start = out.size();
    // Room for every group the text can hold; trimmed to what was written at the end.
    out.resize(start + (text.size() + 3) / 4 * 3 + 3);
    std::uint8_t* write = out.data() + start;
    const std::uint8_t* read = text.data();
    const std::uint8_t* const end = read + text.size();
    bool ok = true;
    while (read != end) {
        // The common case: four alphabet characters in a row make three bytes.
        if (count_ == 0) {
            while (end - read >= 4) {
                const std::uint32_t v =
                    place0[read[0]] | place1[read[1]] | place2[read[2]] | place3[read[3]];
                if (v >= notData) {
                    break;
                }
                // One four-byte store of the three bytes; the fourth is overwritten next (the
                // buffer has room past the end).
                const std::uint32_t bigEndian = __builtin_bswap32(v << 8);
                std::memcpy(write, &bigEndian, 4);
                write += 3;
                read += 4;
            }
            if (read == end) {
                break;
            }
        }
        const std::uint8_t value = table[*read++];
        if (value == skip) {
            continue;
        }
        if (value == padding) {
            // Ends the open group; a lone "=" between groups means nothing.
            if (count_ == 1) {
                ok = false;
                break;
            }
            write = writeOpenGroup(write);
            continue;
        }
        group_ = (group_ << 6) | value;
        if (++count_ == 4) {
            write[0] = static_cast<std::uint8_t>(group_ >> 16);
            write[1] = static_cast<std::uint8_t>(group_ >> 8);
            write[2] = static_cast<std::uint8_t>(group_);
            write += 3;
            group_ = 0;
            count_ = 0;
        }
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
    return ok;
}

bool KittyBase64Decoder::finish(Bytes& out) {
    if (count_ == 1) {
        return false;
    }
    const std::size_t start = out.size();
    out.resize(start + 2);
    std::uint8_t* const end = writeOpenGroup(out.data() + start);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return true;
}

std::optional<Bytes> decodeKittyBase64(ByteSpan text, std::size_t maximumBytes) {
    KittyBase64Decoder decoder;
    Bytes out;
    if (!decoder.feed(text, out) || !decoder.finish(out) || out.size() > maximumBytes) {
        return std::nullopt;
    }
    return out;
}

} // namespace brisel
