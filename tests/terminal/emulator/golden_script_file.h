#pragma once

// Reads the golden scripts of golden/*.txt (format in golden/README.md).

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::testing {

struct GoldenScript {
    std::string name;  // the test name: file stem and script name, in letters, digits and _
    std::string where; // file:line of the script's header
    int cols = 0;
    int rows = 0;
    std::string input;
    std::vector<std::string> screen; // trimmed rows from the top, trailing empty rows left out
    int x = 0;
    int y = 0;
    std::string replies;
    // The scrollback rows from the oldest, trimmed; checked only when the script gives them.
    std::optional<std::vector<std::string>> history;
    std::string error; // why the script could not be read; such a script fails
};

/// How test listings show a script: its file and line.
void PrintTo(const GoldenScript& script, std::ostream* out);

/// The bytes a quoted field stands for, or nothing when it is not one.
std::optional<std::string> decodeQuoted(std::string_view field);

/// Every script of every .txt file in `directory`, files in name order.
std::vector<GoldenScript> readGoldenScripts(const std::filesystem::path& directory);

} // namespace brisel::testing
