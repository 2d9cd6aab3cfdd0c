#pragma once

#include <string>

namespace nerim::bench {

/// Row `n` of mixed text `cols` cells wide: coloured runs, bold, underlined, box drawing,
/// letters.
inline std::string mixedRow(int n, int cols) {
    std::string line =
        "\x1b[0m" + std::to_string(n) + " \x1b[3" + std::to_string(1 + n % 7) +
        "mcoloured text \x1b[1mbold\x1b[22m \x1b[4munderlined\x1b[24m \x1b[0m\u2502 ";
    int cells = static_cast<int>(std::to_string(n).size()) + 1 + 14 + 5 + 11 + 2;
    while (cells < cols - 1) {
        line += static_cast<char>('a' + (cells * 7 + n) % 26);
        ++cells;
    }
    return line;
}

/// `rows` mixed rows from row `first` on, separated by CR LF.
inline std::string mixedScreen(int first, int rows, int cols) {
    std::string text;
    for (int r = 0; r < rows; ++r) {
        text += mixedRow(first + r, cols);
        if (r + 1 < rows) {
            text += "\r\n";
        }
    }
    return text;
}

} // namespace nerim::bench
