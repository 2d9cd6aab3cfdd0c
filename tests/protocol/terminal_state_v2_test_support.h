#pragma once

// Small valid states, history pages and history requests that the validator tests mutate, and
// the table of cases they run.

#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nerim/terminal/v2/history.pb.h>
#include <nerim/terminal/v2/state.pb.h>

#include <protocol/terminal_state_v2_validation_error.h>

namespace nerim::test {

namespace v2 = nerim::terminal::v2;

inline std::string testEpoch() {
    return std::string("0123456789abcdef");
}

inline void setAnchor(v2::Anchor* anchor, std::uint64_t line, std::uint32_t offset = 0) {
    anchor->set_logical_line_id(line);
    anchor->set_cell_offset(offset);
}

inline v2::Cell* addCell(v2::Row* row, std::uint32_t column, const char* grapheme,
                         std::uint32_t width = 1, std::uint32_t style = 0,
                         std::uint64_t hyperlink = 0) {
    v2::Cell* cell = row->add_cells();
    cell->set_column(column);
    cell->set_grapheme(grapheme);
    cell->set_width(width);
    cell->set_style_id(style);
    cell->set_hyperlink_id(hyperlink);
    return cell;
}

inline v2::Row* addRow(v2::Screen* screen, std::uint64_t line) {
    v2::Row* row = screen->add_included_rows();
    setAnchor(row->mutable_start(), line);
    row->set_row_version(1);
    return row;
}

inline void setFullMargins(v2::Screen* screen, std::uint32_t rows, std::uint32_t cols) {
    screen->set_scroll_margin_top(0);
    screen->set_scroll_margin_bottom(rows);
    screen->set_scroll_margin_left(0);
    screen->set_scroll_margin_right(cols);
}

// A valid state of `rows` by `cols`: the primary screen holds `history` rows before its live
// viewport, the alternate screen one viewport. Styles 7 and 8, hyperlinks 9 and 10; the first
// row of each screen uses them.
inline v2::State makeState(std::uint32_t rows = 2, std::uint32_t cols = 4,
                           std::uint32_t history = 1) {
    v2::State state;
    state.set_schema_version(2);
    state.set_epoch(testEpoch());
    state.set_generation(5);
    state.set_rows(rows);
    state.set_cols(cols);

    v2::Style* plain = state.add_styles();
    plain->set_id(7);
    plain->mutable_foreground()->set_palette_index(200);
    plain->mutable_background()->set_rgb(0x112233);
    plain->mutable_underline_color()->set_default_color(true);
    state.add_styles()->set_id(8);
    v2::Hyperlink* link = state.add_hyperlinks();
    link->set_id(9);
    link->set_uri("https://example.org/");
    v2::Hyperlink* named = state.add_hyperlinks();
    named->set_id(10);
    named->set_uri("https://example.org/named");
    named->set_explicit_id("named");

    v2::Palette* palette = state.mutable_palette();
    for (std::uint32_t i = 0; i < 256; ++i) {
        palette->add_indexed_rgb(i * 0x010101);
    }
    palette->set_foreground_rgb(0xFFFFFF);

    v2::Screen* primary = state.mutable_primary();
    const std::uint32_t primaryRows = history + rows;
    for (std::uint32_t i = 0; i < primaryRows; ++i) {
        addRow(primary, 10 + i);
    }
    v2::Row* first = primary->mutable_included_rows(0);
    addCell(first, 0, "a", 1, 7);
    if (cols >= 3) {
        addCell(first, 1, "\xe4\xb8\xad", 2, 8, 9);
    }
    primary->set_viewport_start(history);
    primary->mutable_cursor()->set_x(cols - 1);
    primary->mutable_cursor()->set_y(rows - 1);
    primary->mutable_saved_cursor()->set_x(0);
    setFullMargins(primary, rows, cols);
    primary->add_tab_stops(0);
    setAnchor(primary->mutable_oldest_available(), 10);
    setAnchor(primary->mutable_newest_available(), 10 + primaryRows - 1);
    setAnchor(primary->mutable_included_start(), 10);
    setAnchor(primary->mutable_included_end(), 10 + primaryRows - 1);

    v2::Screen* alternate = state.mutable_alternate();
    for (std::uint32_t i = 0; i < rows; ++i) {
        addRow(alternate, 1 + i);
    }
    addCell(alternate->mutable_included_rows(0), 0, "c", 1, 7, 10);
    setFullMargins(alternate, rows, cols);
    return state;
}

// A valid page of two rows (lines 3 and 4) for a state of `cols` columns, using style 2 and
// hyperlink 3 of its own tables.
inline v2::HistoryPage makeHistoryPage(std::uint32_t cols = 4) {
    v2::HistoryPage page;
    page.set_request_id(1);
    page.set_epoch(testEpoch());
    page.set_generation(5);
    page.set_cols(cols);
    v2::Row* row = page.add_included_rows();
    setAnchor(row->mutable_start(), 3);
    addCell(row, 0, "h", 1, 2, 3);
    setAnchor(page.add_included_rows()->mutable_start(), 4);
    v2::Style* style = page.add_styles();
    style->set_id(2);
    style->mutable_foreground()->set_rgb(0xABCDEF);
    page.add_hyperlinks()->set_id(3);
    return page;
}

inline v2::HistoryPageRequest makeHistoryRequest() {
    v2::HistoryPageRequest request;
    request.set_epoch(testEpoch());
    setAnchor(request.mutable_before(), 10);
    request.set_maximum_rows(256);
    return request;
}

// The message that `validate` throws for `message`, or "" when it passes.
template <typename Message>
std::string rejection(void (*validate)(const Message&), const Message& message) {
    try {
        validate(message);
    } catch (const NerimTerminalStateV2ValidationError& error) {
        EXPECT_EQ(error.kind(), NerimTerminalStateV2ValidationError::Kind::invalid);
        EXPECT_STREQ(error.what(), error.message().c_str());
        return error.message();
    }
    return "";
}

// One row of a validation table: a change to a valid message and the message it must fail with.
template <typename Message>
struct ValidationCase {
    const char* name;
    std::function<void(Message&)> mutate;
    const char* message; // "" when the changed message must pass
};

template <typename Message>
void PrintTo(const ValidationCase<Message>& c, std::ostream* os) {
    *os << c.name;
}

template <typename Message>
std::set<std::string> reachedMessages(const std::vector<ValidationCase<Message>>& cases) {
    std::set<std::string> reached;
    for (const auto& c : cases) {
        if (*c.message != '\0') {
            reached.insert(c.message);
        }
    }
    return reached;
}

// Names the instantiated tests after their cases.
template <typename Info>
std::string caseName(const Info& info) {
    return info.param.name;
}

} // namespace nerim::test
