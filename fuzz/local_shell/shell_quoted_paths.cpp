// Dropped file names come from any program that starts a drag: any bytes (names split at NUL)
// must either be refused or quote into a text without control bytes that sh, bash, zsh and
// fish read back as exactly those names: only letters, digits, "/._-" and bytes beyond ASCII
// bare.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <ui/local_shell/model/nerim_shell_quoting.h>

namespace {

// Reads words separated by spaces, a backslash making the next byte literal and '' an empty
// word; an ASCII sign without a backslash would be shell syntax in one of the shells.
std::vector<std::string> unquote(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' && text.compare(i, 3, "'' ") == 0 && !inWord) {
            ++i;
            inWord = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
            inWord = true;
        } else if (c == ' ') {
            if (inWord) {
                words.push_back(word);
            }
            word.clear();
            inWord = false;
        } else if (static_cast<unsigned char>(c) >= 0x80 ||
                   std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                   std::string_view("/._-").find(c) != std::string_view::npos) {
            word += c;
            inWord = true;
        } else {
            std::abort(); // a bare sign would be shell syntax
        }
    }
    if (inWord) {
        std::abort(); // the text ends with a space
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> names(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && names.size() < 16) {
            names.emplace_back();
        } else {
            names.back() += static_cast<char>(data[i]);
        }
    }
    const auto text = nerim::nerimShellQuotedPaths(names);
    if (!text) {
        bool control = false;
        for (const std::string& name : names) {
            control = control || nerim::nerimHoldsControlCharacter(name);
        }
        if (!control) {
            std::abort();
        }
        return 0;
    }
    for (const char c : *text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            std::abort();
        }
    }
    if (unquote(*text) != names) {
        std::abort();
    }
    return 0;
}
