#include <ui/local_shell/model/nerim_shell_quoting.h>

namespace nerim {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t utf8SequenceLength(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

} // namespace

bool nerimHoldsControlCharacter(const std::string& path) {
    std::size_t at = 0;
    while (at < path.size()) {
        const auto lead = static_cast<unsigned char>(path[at]);
        if (lead < 0x20 || lead == 0x7F) {
            return true;
        }
        if (lead < 0x80) {
            ++at;
            continue;
        }
        if (const std::size_t length = utf8SequenceLength(path, at); length != 0) {
            if (lead == 0xC2 && static_cast<unsigned char>(path[at + 1]) <= 0x9F) {
                return true;
            }
            at += length;
            continue;
        }
        if (lead <= 0x9F) {
            return true;
        }
        ++at;
    }
    return false;
}

std::optional<std::string> nerimShellQuotedPaths(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        if (nerimHoldsControlCharacter(path)) {
            return std::nullopt;
        }
        text += '\'';
        for (const char c : path) {
            if (c == '\'') {
                text += "'\\''";
            } else {
                text += c;
            }
        }
        text += "' ";
    }
    return text;
}

} // namespace nerim
