#include <base/utf8.h>

#include <ui/local_shell/model/nerim_shell_quoting.h>

namespace nerim {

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
