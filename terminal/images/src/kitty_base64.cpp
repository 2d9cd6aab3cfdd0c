#include <algorithm>
#include <array>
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

} // namespace

std::optional<Bytes> decodeKittyBase64(ByteSpan text, std::size_t maximumBytes) {
    Bytes out;
    out.resize(std::min(text.size() / 4 * 3 + 3, maximumBytes + 3));
    std::uint8_t* const begin = out.data();
    std::uint8_t* const limit = begin + std::min(out.size(), maximumBytes);
    std::uint8_t* write = begin;
    const std::uint8_t* read = text.data();
    const std::uint8_t* const end = read + text.size();
    std::uint32_t group = 0;
    int count = 0;
    // Two or three characters of an open group still make bytes; one cannot.
    const auto flushPartial = [&] {
        if (count == 1) {
            return false;
        }
        if (count >= 2) {
            const int bytes = count - 1;
            if (limit - write < bytes) {
                return false;
            }
            group <<= 6 * (4 - count);
            write[0] = static_cast<std::uint8_t>(group >> 16);
            if (bytes == 2) {
                write[1] = static_cast<std::uint8_t>(group >> 8);
            }
            write += bytes;
        }
        return true;
    };
    while (read != end) {
        // The common case: four alphabet characters in a row make three bytes.
        if (count == 0 && end - read >= 4) {
            const std::uint8_t a = table[read[0]], b = table[read[1]], c = table[read[2]],
                               d = table[read[3]];
            if ((a | b | c | d) < 64) {
                if (limit - write < 3) {
                    return std::nullopt;
                }
                const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) |
                                        (std::uint32_t{c} << 6) | d;
                write[0] = static_cast<std::uint8_t>(v >> 16);
                write[1] = static_cast<std::uint8_t>(v >> 8);
                write[2] = static_cast<std::uint8_t>(v);
                write += 3;
                read += 4;
                continue;
            }
        }
        const std::uint8_t value = table[*read++];
        if (value == skip) {
            continue;
        }
        if (value == padding) {
            // Ends the group that is open; a lone "=" between groups means nothing.
            if (!flushPartial()) {
                return std::nullopt;
            }
            group = 0;
            count = 0;
            continue;
        }
        group = (group << 6) | value;
        if (++count == 4) {
            if (limit - write < 3) {
                return std::nullopt;
            }
            write[0] = static_cast<std::uint8_t>(group >> 16);
            write[1] = static_cast<std::uint8_t>(group >> 8);
            write[2] = static_cast<std::uint8_t>(group);
            write += 3;
            group = 0;
            count = 0;
        }
    }
    // An unpadded end.
    if (!flushPartial()) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(write - begin));
    return out;
}

} // namespace brisel
