/*
 * Builds the shell command that records the kitten in a typescript, then reads that typescript
 * back as lines or as units a test can compare. The readers share no state: each one loads the
 * whole file again, so a test can call them repeatedly while the file grows. Both showKeyUnits and
 * showKeyLines return nothing until the prompt that showKeyStarted looks for is there.
 * showKeyUnits takes its input from showKeyLines, so terminal escape sequences are already gone
 * when it cuts the kitten's printable notation.
 */
#include "show_key_transcript.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <utility>

namespace brisel::testing {

namespace {

// Searched for in the raw bytes, before escape sequences are removed, so it has to be a stretch of
// the prompt that is written without a break.
constexpr std::string_view prompt = "Ctrl+D will terminate";

// Single-quotes a word for the shell. A quote inside closes the string, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

/// Length of the escape sequence starting at `at` (an ESC): CSI up to its final byte, OSC and
/// DCS up to their terminator, otherwise intermediates and one final byte.
std::size_t escapeLength(const std::string& text, std::size_t at) {
    std::size_t i = at + 1;
    // An ESC as the last byte has length 1. A sequence cut off by the end of the text counts only
    // up to that end.
    if (i >= text.size()) {
        return text.size() - at;
    }
    if (text[i] == '[') {
        ++i;
        while (i < text.size() && (text[i] < 0x40 || text[i] > 0x7e)) {
            ++i;
        }
        // For ESC [ 1 ; 5 A with `at` 0 the loop stops at the A, index 5, and the length is 6.
        return std::min(i + 1, text.size()) - at;
    }
    if (text[i] == ']' || text[i] == 'P') {
        for (++i; i < text.size(); ++i) {
            if (text[i] == '\a') {
                return i + 1 - at;
            }
            if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\') {
                return i + 2 - at;
            }
        }
        return text.size() - at;
    }
    // ESC ( B: the parenthesis is an intermediate and B the final byte, so the length is 3.
    while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2f) {
        ++i;
    }
    return std::min(i + 1, text.size()) - at;
}

/// The kitten's quoted bytes cut into escape sequences and characters.
void appendByteUnits(const std::string& quoted, std::vector<std::string>& units) {
    std::size_t i = 0;
    const auto take = [&](std::size_t length) {
        // Clamping lets the branches below ask for their full form even when the text ends early;
        // substr and `i` then stay within it.
        length = std::min(length, quoted.size() - i);
        units.push_back(quoted.substr(i, length));
        i += length;
    };
    while (i < quoted.size()) {
        // These are the printed characters backslash, x, 1, b, not a real ESC. The longer prefixes
        // must be tested before the plain \x, which would take only the first four characters of a
        // sequence.
        if (quoted.compare(i, 5, "\\x1b[") == 0) {
            std::size_t end = i + 5;
            while (end < quoted.size() &&
                   !(std::isalpha(static_cast<unsigned char>(quoted[end])) || quoted[end] == '~')) {
                ++end;
            }
            // `end` is on the final byte: in \x1b[1;5A it is 8, so nine characters are taken.
            take(end + 1 - i);
        } else if (quoted.compare(i, 5, "\\x1bO") == 0 || quoted.compare(i, 2, "\\u") == 0) {
            take(6);
        } else if (quoted.compare(i, 2, "\\x") == 0) {
            take(4);
        } else if (quoted.compare(i, 2, "\\U") == 0) {
            take(10);
        } else if (quoted[i] == '\\') {
            take(2);
        } else {
            // One UTF-8 character: the lead byte and its continuation bytes.
            std::size_t length = 1;
            while (i + length < quoted.size() &&
                   (static_cast<unsigned char>(quoted[i + length]) & 0xC0) == 0x80) {
                ++length;
            }
            take(length);
        }
    }
}

// A file that does not exist yet reads as empty, so callers see a kitten that has not started, not
// an error.
std::string contents(const std::filesystem::path& typescript) {
    std::ifstream file(typescript, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The three prefixes mark lines that continue a report; any other line opens a new one.
bool startsReport(const std::string& line) {
    return line.rfind("CSI ", 0) != 0 && line.rfind("Shifted key:", 0) != 0 &&
           line.rfind("Alternate key:", 0) != 0;
}

} // namespace

std::vector<std::string> showKeyUnits(const std::filesystem::path& typescript, ShowKeyForm form) {
    std::vector<std::string> units;
    // One read may end inside an escape sequence: the bytes of all reads are cut together.
    std::string quoted;
    for (std::string line : showKeyLines(typescript)) {
        if (form == ShowKeyForm::bytes) {
            // "<the bytes in caret notation>\t\t<the bytes quoted>"; the first line heads the
            // columns.
            const std::size_t tabs = line.rfind("\t\t");
            if (tabs != std::string::npos &&
                line.compare(tabs + 2, std::string::npos, "send_text") != 0) {
                // The last pair of tabs is the cut, so tabs in the caret notation before it do no
                // harm.
                quoted += line.substr(tabs + 2);
            }
            continue;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        // The test for an empty list keeps back() valid when the first line is itself a
        // continuation.
        if (startsReport(line) || units.empty()) {
            units.push_back(line);
        } else {
            units.back() += " | " + line;
        }
    }
    // In the reports form `quoted` is still empty and this adds nothing.
    appendByteUnits(quoted, units);
    return units;
}

std::string showKeyCommand(const std::string& kitty, const std::string& mode, int pushedFlags,
                           const std::filesystem::path& typescript) {
    // The flags are pushed before script starts, so they go to the outer terminal and not into the
    // typescript.
    std::string command = "export TERM=xterm-256color; ";
    if (pushedFlags != 0) {
        command += "printf '\\033[>" + std::to_string(pushedFlags) + "u'; ";
    }
    const std::string kitten = "exec " + quoted(kitty) + " +kitten show_key -m " + mode;
    // The kitten's command is quoted a second time because script hands it to a shell of its own.
    // The f flag flushes after each write, which lets a test follow the file while the kitten
    // runs.
    return command + "exec script -qfe -c " + quoted(kitten) + " " + quoted(typescript.string());
}

bool showKeyStarted(const std::filesystem::path& typescript) {
    return contents(typescript).find(prompt) != std::string::npos;
}

std::vector<std::string> showKeyLines(const std::filesystem::path& typescript) {
    const std::string text = contents(typescript);
    const std::size_t start = text.find(prompt);
    if (start == std::string::npos) {
        return {};
    }
    std::vector<std::string> lines;
    std::string line;
    const auto endLine = [&] {
        // At a CR LF pair the CR stores the line and leaves it empty, so the LF adds none.
        if (line.find_first_not_of(' ') != std::string::npos) {
            lines.push_back(std::exchange(line, {}));
        }
    };
    for (std::size_t i = start + prompt.size(); i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\x1b') {
            // One less than the length, since the loop's own increment steps over the last byte.
            i += escapeLength(text, i) - 1;
        } else if (c == '\r' || c == '\n') {
            endLine();
        } else {
            line += c;
        }
    }
    // A line still being written is not a report yet.
    return lines;
}

} // namespace brisel::testing
