/*
 * Turns the cells of an exported terminal state into plain text, one string per screen row, with
 * trailing spaces cut so that tests can compare lines.
 */
#include <support/nerim_test_server.h>

namespace nerim::test {

std::string rowText(const terminal::v2::Row& row) {
    std::string text;
    for (const auto& cell : row.cells()) {
        text += cell.grapheme().empty() ? std::string(" ") : cell.grapheme();
    }
    // For an all-blank row npos + 1 wraps to 0 and the text becomes empty.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::vector<std::string> viewportText(const terminal::v2::State& state) {
    const auto& screen = state.active_screen() == terminal::v2::SCREEN_KIND_ALTERNATE
                             ? state.alternate()
                             : state.primary();
    std::vector<std::string> lines;
    for (std::uint32_t row = 0; row < state.rows(); ++row) {
        // The viewport starts `viewport_start` rows into the included rows: with a start of 5,
        // screen row 2 is included row 7. A row past the included ones becomes an empty line, so
        // the result has rows() entries.
        const std::size_t index = std::size_t{screen.viewport_start()} + row;
        lines.push_back(index < static_cast<std::size_t>(screen.included_rows_size())
                            ? rowText(screen.included_rows(static_cast<int>(index)))
                            : std::string());
    }
    return lines;
}

} // namespace nerim::test
