#pragma once

// One cell of the screen: a small fixed-size value without references, so that lines can
// copy and fill cells with plain memory operations.

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include <terminal/model/attribute.h>
#include <terminal/model/semantic.h>
#include <terminal/model/tiny_atom.h>

namespace brisel {

// Codes above this are grapheme codes of the terminal's own table.
inline constexpr std::int32_t maximumScalarCellCode = 0x400000;

struct CharData {
    std::int32_t code = 0; // 0 nothing, a scalar, or a grapheme code from 0x400001
    // 1 or 2; 0 in the cells that continue a wide character. A number, not a character: spelled
    // as the typedef the signed-char lint is told to pass over.
    int8_t width = 1;
    TinyAtom payload; // hyperlink atom; 0 for none
    std::uint8_t semanticContentCode = 0;
    Attribute attribute;

    friend bool operator==(const CharData&, const CharData&) = default;

    // The null cell: code 0, width 1, no payload, semantic code 0, the default attribute.
    // (A per-terminal fill cell is given to lines explicitly; this is the constant.)
    static constexpr CharData nullCell() { return {}; }

    void setPayload(TinyAtom atom) { payload = atom; }
    void setAttribute(const Attribute& a) { attribute = a; }
    // `newWidth` must lie in -128...127.
    void setValue(std::int32_t newCode, int newWidth) {
        assert(newWidth >= -128 && newWidth <= 127);
        code = newCode;
        width = static_cast<std::int8_t>(newWidth);
    }

    bool hasPayload() const { return payload.code != 0; }
    std::optional<std::string> payloadValue() const {
        if (payload.code == 0) {
            return std::nullopt;
        }
        return TinyAtom::lookup(payload.code);
    }
    bool isSimpleScalar() const { return code < maximumScalarCellCode; }

    // "CharData: 65 A"; "?" in place of the character when the code is no valid scalar.
    std::string description() const;
};

static_assert(std::is_trivially_copyable_v<CharData>);

// The UTF-8 text of one scalar code; a single space when it is not a valid scalar.
std::string scalarText(std::int32_t code);

// Whether `code` is a Unicode scalar value (0...0x10FFFF without surrogates).
constexpr bool isValidScalar(std::int64_t code) {
    return code >= 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

// Appends the UTF-8 form of a valid scalar.
void appendUtf8(std::string& out, char32_t scalar);

} // namespace brisel
