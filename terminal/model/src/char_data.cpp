/*
 * Turns cell codes into UTF-8 text; both string builders test isValidScalar before casting the
 * signed code, because the encoder itself checks nothing.
 */
#include <terminal/model/char_data.h>

namespace brisel {

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC: the top four bits, then two groups of six, each marked with
        // 0x80.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string scalarText(std::int32_t code) {
    if (!isValidScalar(code)) {
        // An invalid code still yields one character, so the result is never empty.
        return " ";
    }
    std::string out;
    appendUtf8(out, static_cast<char32_t>(code));
    return out;
}

std::string CharData::description() const {
    std::string out = "CharData: " + std::to_string(code) + " ";
    if (isValidScalar(code)) {
        appendUtf8(out, static_cast<char32_t>(code));
    } else {
        // Unlike the space from scalarText, this keeps an invalid code visible.
        out += "?";
    }
    return out;
}

} // namespace brisel
