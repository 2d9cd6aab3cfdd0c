/*
 * Turns the control text of a graphics command into a typed KittyGraphicsControl plus the payload
 * that follows it. The body is cut at its first semicolon, the left part is split into a map of
 * keys, and each field is then read from that map by a one-character key. Malformed input is not
 * reported: a value that can't be read gives the field's default or an empty optional. Values are
 * not checked for meaning here, so a negative width passes through.
 */
#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>
#include <type_traits>

#include <terminal/images/kitty_graphics_control.h>

namespace brisel {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An optional single sign, then one or more digits, and nothing else.
template <typename Integer>
std::optional<Integer> decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign is empty by now and is refused, as is a second sign, which is no digit.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // The magnitude in 64 unsigned bits first, so that the negative end of the range fits.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Digits beyond the 64-bit range set the error, so a long number is refused instead of
    // wrapping.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if constexpr (std::is_signed_v<Integer>) {
        constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<Integer>::max());
        if (negative) {
            // For 64 bits top is 9223372036854775807. A magnitude of top + 1 is the minimum itself
            // and is returned by name, because the positive value could not be cast and then
            // negated.
            if (magnitude > top + 1) {
                return std::nullopt;
            }
            return magnitude == top + 1 ? std::numeric_limits<Integer>::min()
                                        : -static_cast<Integer>(magnitude);
        }
        if (magnitude > top) {
            return std::nullopt;
        }
        return static_cast<Integer>(magnitude);
    } else {
        // "-0" is accepted as 0, while "-1" has no unsigned value.
        if (negative && magnitude != 0) {
            return std::nullopt;
        }
        if (magnitude > std::numeric_limits<Integer>::max()) {
            return std::nullopt;
        }
        return static_cast<Integer>(magnitude);
    }
}

// The result points into the map, so it holds only while that entry lives.
const std::string* find(const KittyGraphicsControl::Keys& keys, char key) {
    const auto it = keys.find(std::string_view(&key, 1));
    return it == keys.end() ? nullptr : &it->second;
}

// Takes the first character and ignores the rest: "Tx" gives 'T'. An empty value counts as absent.
std::optional<char> characterKey(const KittyGraphicsControl::Keys& keys, char key) {
    const std::string* value = find(keys, key);
    if (value == nullptr || value->empty()) {
        return std::nullopt;
    }
    return value->front();
}

// For "a=T,junk,i=5,i=6" the result is a: "T" and i: "6": an item without '=' is skipped and a
// later duplicate wins. Just the first '=' separates, so a value may contain more of them.
KittyGraphicsControl::Keys splitKeys(std::string_view text) {
    KittyGraphicsControl::Keys keys;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = item.substr(0, equals);
        const std::string_view value = item.substr(equals + 1);
        // The whole item is dropped, which leaves an earlier value of the same key in place.
        if (!isAscii(key) || !isAscii(value)) {
            continue;
        }
        keys.insert_or_assign(std::string(key), std::string(value));
    }
    return keys;
}

} // namespace

// A value that is not a number, or is out of range, counts as absent: "12x" gives the fallback.
std::int64_t KittyGraphicsControl::integerKey(const Keys& keys, char key, std::int64_t fallback) {
    const std::string* value = find(keys, key);
    if (value == nullptr) {
        return fallback;
    }
    return decimal<std::int64_t>(*value).value_or(fallback);
}

// Zero means no id, the same as a missing key, so callers never see an id of 0. 4294967296 does
// not fit and is dropped too.
std::optional<std::uint32_t> KittyGraphicsControl::idKey(const Keys& keys, char key) {
    const std::string* value = find(keys, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    const auto id = decimal<std::uint32_t>(*value);
    if (!id || *id == 0) {
        return std::nullopt;
    }
    return id;
}

KittyGraphicsCommand KittyGraphicsControl::parse(ByteSpan body) {
    const auto* begin = body.data();
    // For "a=q;AAAA" the control length is 3 and the payload starts at index 4. Without a
    // semicolon the whole body is control text and the payload is empty.
    const auto semicolon = std::find(body.begin(), body.end(), std::uint8_t{0x3B});
    const std::size_t controlLength = static_cast<std::size_t>(semicolon - body.begin());
    const ByteSpan payload = semicolon == body.end() ? ByteSpan{} : body.subspan(controlLength + 1);
    const Keys keys =
        splitKeys(std::string_view(reinterpret_cast<const char*>(begin), controlLength));

    KittyGraphicsControl c;
    c.action = characterKey(keys, 'a').value_or('t');
    c.suppressResponses = integerKey(keys, 'q', 0);
    c.format = integerKey(keys, 'f', 32);
    c.transmission = characterKey(keys, 't').value_or('d');
    c.width = integerKey(keys, 's', 0);
    c.height = integerKey(keys, 'v', 0);
    c.cropX = integerKey(keys, 'x', 0);
    c.cropY = integerKey(keys, 'y', 0);
    c.cropWidth = integerKey(keys, 'w', 0);
    c.cropHeight = integerKey(keys, 'h', 0);
    c.dataSize = integerKey(keys, 'S', 0);
    c.dataOffset = integerKey(keys, 'O', 0);
    c.imageId = idKey(keys, 'i');
    c.imageNumber = idKey(keys, 'I');
    c.placementId = idKey(keys, 'p');
    c.parentImageId = idKey(keys, 'P');
    c.parentPlacementId = idKey(keys, 'Q');
    c.offsetH = integerKey(keys, 'H', 0);
    c.offsetV = integerKey(keys, 'V', 0);
    c.pixelOffsetX = integerKey(keys, 'X', 0);
    c.pixelOffsetY = integerKey(keys, 'Y', 0);
    c.unicodePlaceholder = integerKey(keys, 'U', 0);
    c.zIndex = integerKey(keys, 'z', 0);
    // Only direct transmissions are chunked.
    c.more = c.transmission == 'd' ? integerKey(keys, 'm', 0) : 0;
    c.compression = characterKey(keys, 'o');
    c.columns = integerKey(keys, 'c', 0);
    c.rows = integerKey(keys, 'r', 0);
    c.cursorPolicy = integerKey(keys, 'C', 0);
    c.deleteMode = characterKey(keys, 'd');
    return {c, payload};
}

} // namespace brisel
