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
        if (path.empty()) {
            text += "''";
        }
        // A backslash before an ASCII sign makes it literal in sh, bash, zsh and fish alike;
        // quotes would not: fish reads \' inside single quotes as an escape. Letters, digits
        // and the signs of ordinary paths mean nothing to any of them.
        for (const char c : path) {
            const bool bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' ||
                              c == '-';
            if (static_cast<unsigned char>(c) < 0x80 && !bare) {
                text += '\\';
            }
            text += c;
        }
        text += ' ';
    }
    return text;
}

} // namespace nerim
