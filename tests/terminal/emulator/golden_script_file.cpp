/*
 * Turns a directory of .txt files into GoldenScript values for the parameterised tests.
 * readGoldenScripts sorts the files and hands them one by one to readFile, which cuts them into
 * scripts at the [name] headers and passes the other lines to applyLine. Nothing is thrown for a
 * malformed script: the first reason goes into its error field and the script is still returned,
 * so the caller must look at error before using the rest. decodeQuoted does the unescaping for the
 * quoted values and is also called by the tests directly.
 */
#include "golden_script_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace brisel::testing {

namespace {

// The test name: the file stem and the script name, letters and digits kept, the rest '_'.
std::string testNameOf(const std::string& stem, const std::string& title) {
    // Only the title is mapped, so stem "broken" and title "no cursor" give "broken_no_cursor".
    // Titles that differ in punctuation alone, such as "a b" and "a-b", end up equal, which
    // readGoldenScripts reports.
    std::string name = stem + "_";
    for (const char c : title) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // above 0x7f may have.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

// The keywords seen are kept beside the script because its zero defaults cannot tell "cursor 0 0"
// from no cursor line at all.
struct Pending {
    GoldenScript script;
    std::set<std::string> fields;
};

// One line of a script: a keyword, a blank and its value.
std::string applyLine(Pending& pending, std::string_view keyword, std::string_view value) {
    // Returns an empty string on success, otherwise the reason without a position, which readFile
    // adds.
    GoldenScript& script = pending.script;
    if (keyword == "size") {
        char x = 0;
        std::istringstream in{std::string(value)};
        if (!(in >> script.cols >> x >> script.rows) || x != 'x' || script.cols < 1 ||
            script.rows < 1) {
            return "size is not COLSxROWS";
        }
    } else if (keyword == "cursor") {
        std::istringstream in{std::string(value)};
        if (!(in >> script.x >> script.y)) {
            return "cursor is not COLUMN ROW";
        }
    } else if (keyword == "input" || keyword == "row" || keyword == "replies") {
        const auto bytes = decodeQuoted(value);
        if (!bytes) {
            return std::string(keyword) + " is not one quoted string";
        }
        if (keyword == "input") {
            // Input and replies lines append, so a long byte stream can be spread over several
            // lines of the script.
            script.input += *bytes;
        } else if (keyword == "replies") {
            script.replies += *bytes;
        } else {
            script.screen.push_back(*bytes);
        }
    } else if (keyword == "history") {
        // Any history line engages the optional, even "none". An engaged but empty list demands an
        // empty scrollback, while no history line leaves the scrollback unchecked.
        if (!script.history) {
            script.history.emplace();
        }
        if (value != "none") {
            const auto bytes = decodeQuoted(value);
            if (!bytes) {
                return "history is not one quoted string or none";
            }
            script.history->push_back(*bytes);
        }
    } else {
        return "unknown line '" + std::string(keyword) + "'";
    }
    pending.fields.insert(std::string(keyword));
    return {};
}

std::string missingFields(const Pending& pending) {
    // Rows, replies and history may be absent: without them the test expects a blank screen and no
    // replies. An empty input still needs its line, input "".
    for (const char* field : {"size", "input", "cursor"}) {
        if (!pending.fields.contains(field)) {
            return std::string("no ") + field;
        }
    }
    // resultOf strips trailing empty rows from the real screen, so a script that ends with one
    // could never match. Empty rows between others are fine.
    if (!pending.script.screen.empty() && pending.script.screen.back().empty()) {
        return "trailing empty rows are left out";
    }
    return {};
}

void readFile(const std::filesystem::path& path, std::vector<GoldenScript>& out) {
    std::ifstream file(path);
    const std::string stem = path.stem().string();
    Pending pending;
    bool open = false;
    // Closes the script being read, if there is one. An earlier error wins over missing fields,
    // and pending is rebuilt so that no keyword or value leaks into the next script.
    auto finish = [&] {
        if (open) {
            if (pending.script.error.empty()) {
                pending.script.error = missingFields(pending);
            }
            out.push_back(std::move(pending.script));
            pending = Pending{};
            open = false;
        }
    };
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        const std::string where = path.filename().string() + ":" + std::to_string(number);
        // Skipped lines were counted above, so the reported position agrees with the file.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // A malformed header still starts a new script, so the lines after it do not land in the
        // previous one.
        if (line.front() == '[') {
            finish();
            open = true;
            const std::string title = line.size() >= 3 && line.back() == ']'
                                          ? line.substr(1, line.size() - 2)
                                          : "line " + std::to_string(number);
            pending.script.name = testNameOf(stem, title);
            pending.script.where = where;
            if (line.back() != ']' || line.size() < 3) {
                pending.script.error = "a header is [name] at " + where;
            }
            continue;
        }
        // Lines before the first header form a script of their own that carries the error. The
        // ones that follow are still applied, but cannot replace that first reason.
        if (!open) {
            open = true;
            pending.script.name = testNameOf(stem, "line " + std::to_string(number));
            pending.script.where = where;
            pending.script.error = "a line before the first [name] at " + where;
            continue;
        }
        const std::string_view text = line;
        // The value is everything after the first blank, later blanks included. Without a blank it
        // is empty, which the keywords reject.
        const auto blank = text.find(' ');
        const std::string why = applyLine(pending, text.substr(0, blank),
                                          blank == std::string_view::npos ? std::string_view{}
                                                                          : text.substr(blank + 1));
        if (!why.empty() && pending.script.error.empty()) {
            pending.script.error.append(why).append(" at ").append(where);
        }
    }
    // The last script has no header after it to close it.
    finish();
}

} // namespace

void PrintTo(const GoldenScript& script, std::ostream* out) {
    *out << script.where;
}

std::optional<std::string> decodeQuoted(std::string_view field) {
    // The size check comes first because a lone quote is both front and back.
    if (field.size() < 2 || field.front() != '"' || field.back() != '"') {
        return std::nullopt;
    }
    const std::string_view body = field.substr(1, field.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"') {
            return std::nullopt;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash at the end of the body means the closing quote was itself escaped, so the
        // string is not terminated.
        if (++i == body.size()) {
            return std::nullopt;
        }
        switch (body[i]) {
        case 'e':
            out += '\x1b';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
        case '"':
            out += body[i];
            break;
        case 'x': {
            unsigned value = 0;
            const char* first = body.data() + i + 1;
            // Clamped to the body so that from_chars cannot read past it. Exactly two hex digits
            // are required: "\x4" stops after one and is rejected.
            const char* last = first + std::min<std::size_t>(2, body.size() - i - 1);
            const auto [end, error] = std::from_chars(first, last, value, 16);
            if (error != std::errc{} || end != first + 2) {
                return std::nullopt;
            }
            out += static_cast<char>(value);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::vector<GoldenScript> readGoldenScripts(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty loop instead of an
    // exception, and the placeholder below reports it.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.path().extension() == ".txt") {
            files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting keeps the test order stable and settles which of two
    // equal names counts as the second.
    std::sort(files.begin(), files.end());
    std::vector<GoldenScript> scripts;
    for (const auto& file : files) {
        readFile(file, scripts);
    }
    // An empty result becomes one failing script, so that a wrong path does not pass as a suite
    // with nothing to run.
    if (scripts.empty()) {
        GoldenScript none;
        none.name = "no_scripts";
        none.where = directory.string();
        none.error = "no golden scripts in " + directory.string();
        scripts.push_back(std::move(none));
    }
    std::set<std::string> names;
    for (auto& script : scripts) {
        // Names can also meet across files: [c] in a_b.txt and [b_c] in a.txt are both "a_b_c". An
        // error found while reading is kept.
        if (!names.insert(script.name).second && script.error.empty()) {
            script.error = "a second script of this name at " + script.where;
        }
    }
    return scripts;
}

} // namespace brisel::testing
