#pragma once

// Checks shared by the state and the history page validators. Internal to the protocol layer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include <nerim/terminal/v2/state.pb.h>

#include <protocol/shared_row.h>

namespace nerim::terminal_state_v2 {

using Rows = google::protobuf::RepeatedPtrField<nerim::terminal::v2::Row>;
using Styles = google::protobuf::RepeatedPtrField<nerim::terminal::v2::Style>;
using Hyperlinks = google::protobuf::RepeatedPtrField<nerim::terminal::v2::Hyperlink>;

[[noreturn]] void fail(const char* message);

inline void require(bool ok, const char* message) {
    if (!ok) {
        fail(message);
    }
}

// The checks below take a screen's rows as the message holds them or as shared rows.
inline const nerim::terminal::v2::Row& rowOf(const nerim::terminal::v2::Row& row) {
    return row;
}
inline const nerim::terminal::v2::Row& rowOf(const NerimSharedRow& row) {
    return *row;
}

// Every row has a start anchor, and the anchors ascend strictly (logical line, then offset).
template <class RowRange>
void checkRowAnchors(const RowRange& rows) {
    const nerim::terminal::v2::Anchor* previous = nullptr;
    for (const auto& entry : rows) {
        const nerim::terminal::v2::Row& row = rowOf(entry);
        require(row.has_start(), "row anchor is missing");
        const nerim::terminal::v2::Anchor& start = row.start();
        if (previous != nullptr) {
            require(std::tuple(previous->logical_line_id(), previous->cell_offset()) <
                        std::tuple(start.logical_line_id(), start.cell_offset()),
                    "row anchors are not strictly ascending");
        }
        previous = &start;
    }
}

// The ids of one batch's style and hyperlink tables; construction checks that each table's
// ids are unique and nonzero.
class TableIDs {
public:
    TableIDs(const Styles& styles, const Hyperlinks& hyperlinks);

    bool hasStyle(std::uint32_t id) const;
    bool hasHyperlink(std::uint64_t id) const;
    // Whether every id of `other` is one of these.
    bool covers(const TableIDs& other) const;

private:
    std::vector<std::uint32_t> styles_;     // ascending
    std::vector<std::uint64_t> hyperlinks_; // ascending
};

// Palette indices of the styles' colours lie below paletteSize, RGB values fit in 24 bits.
void checkStyleColors(const Styles& styles, std::size_t paletteSize);

// Cell widths are 1 or 2, no row has more cells than columns, and every nonzero cell id names
// an entry of the batch's tables.
// Rows whose flag in `skip` is set (when it is not empty) are left out.
template <class RowRange>
void checkRowCells(const RowRange& rows, std::uint32_t columns, const TableIDs& tables,
                   std::span<const std::uint8_t> skip = {}) {
    // Runs of cells share their ids; remembering the last id found skips most lookups.
    std::uint32_t knownStyle = 0;
    std::uint64_t knownHyperlink = 0;
    std::size_t index = 0;
    for (const auto& entry : rows) {
        if (index < skip.size() && skip[index++] != 0) {
            continue;
        }
        const nerim::terminal::v2::Row& row = rowOf(entry);
        require(static_cast<std::uint64_t>(row.cells_size()) <= columns,
                "row has more cells than columns");
        for (const nerim::terminal::v2::Cell& cell : row.cells()) {
            require(cell.width() == 1 || cell.width() == 2, "terminal grapheme width is invalid");
            const std::uint32_t style = cell.style_id();
            if (style != 0 && style != knownStyle) {
                require(tables.hasStyle(style), "cell references unknown style");
                knownStyle = style;
            }
            const std::uint64_t hyperlink = cell.hyperlink_id();
            if (hyperlink != 0 && hyperlink != knownHyperlink) {
                require(tables.hasHyperlink(hyperlink), "cell references unknown hyperlink");
                knownHyperlink = hyperlink;
            }
        }
    }
}

} // namespace nerim::terminal_state_v2
