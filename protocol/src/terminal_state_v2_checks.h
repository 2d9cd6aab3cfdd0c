#pragma once

// Checks shared by the state and the history page validators. Internal to the protocol layer.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <google/protobuf/repeated_field.h>

namespace nerim::terminal::v2 {
class Row;
class Style;
class Hyperlink;
} // namespace nerim::terminal::v2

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

// Every row has a start anchor, and the anchors ascend strictly (logical line, then offset).
void checkRowAnchors(const Rows& rows);

// The ids of one batch's style and hyperlink tables; construction checks that each table's
// ids are unique and nonzero.
class TableIDs {
public:
    TableIDs(const Styles& styles, const Hyperlinks& hyperlinks);

    bool hasStyle(std::uint32_t id) const;
    bool hasHyperlink(std::uint64_t id) const;

private:
    std::vector<std::uint32_t> styles_;     // ascending
    std::vector<std::uint64_t> hyperlinks_; // ascending
};

// Palette indices of the styles' colours lie below paletteSize, RGB values fit in 24 bits.
void checkStyleColors(const Styles& styles, std::size_t paletteSize);

// Cell widths are 1 or 2, no row has more cells than columns, and every nonzero cell id names
// an entry of the batch's tables.
void checkRowCells(const Rows& rows, std::uint32_t columns, const TableIDs& tables);

} // namespace nerim::terminal_state_v2
