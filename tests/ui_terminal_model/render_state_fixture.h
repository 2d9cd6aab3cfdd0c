#pragma once
// States for the renderer's tests: a small validated-looking state with both screens, styles,
// hyperlinks and a full palette, and the render state the replica would hand over for it (rows
// shared, the metadata without them).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nerim/terminal/v2/state.pb.h>

#include <core/streaming/terminal_replica.h>

namespace nerim::test {

namespace v2 = terminal::v2;

inline v2::Row textRow(std::uint64_t line, std::string_view text, std::uint32_t styleID = 0,
                       std::uint64_t hyperlinkID = 0, std::uint64_t version = 1) {
    v2::Row row;
    row.mutable_start()->set_logical_line_id(line);
    row.set_row_version(version);
    std::uint32_t column = 0;
    for (const char c : text) {
        v2::Cell& cell = *row.add_cells();
        cell.set_column(column++);
        cell.set_grapheme(std::string(1, c));
        cell.set_width(1);
        cell.set_style_id(styleID);
        cell.set_hyperlink_id(hyperlinkID);
    }
    return row;
}

inline v2::Style style(std::uint32_t id, std::uint32_t foregroundIndex) {
    v2::Style s;
    s.set_id(id);
    s.mutable_foreground()->set_palette_index(foregroundIndex);
    return s;
}

// Rows 1-4 on the primary screen (row 3 uses style 1, row 4 style 2 and hyperlink 7), rows 1-2
// on the alternate one with the same anchors.
inline v2::State sampleState() {
    v2::State state;
    state.set_epoch(std::string(16, 'e'));
    state.set_generation(1);
    state.set_rows(2);
    state.set_cols(10);
    for (std::uint32_t i = 0; i < 256; ++i) {
        state.mutable_palette()->add_indexed_rgb(0x100000 + i);
    }
    *state.add_styles() = style(1, 1);
    *state.add_styles() = style(2, 200);
    v2::Hyperlink& link = *state.add_hyperlinks();
    link.set_id(7);
    link.set_uri("https://example.com/");
    *state.mutable_primary()->add_included_rows() = textRow(1, "one");
    *state.mutable_primary()->add_included_rows() = textRow(2, "two");
    *state.mutable_primary()->add_included_rows() = textRow(3, "three", 1);
    *state.mutable_primary()->add_included_rows() = textRow(4, "four", 2, 7);
    state.mutable_primary()->set_viewport_start(2);
    *state.mutable_alternate()->add_included_rows() = textRow(1, "alt one");
    *state.mutable_alternate()->add_included_rows() = textRow(2, "alt two", 1);
    return state;
}

// What the replica hands to the presentation for `state`.
inline NerimTerminalReplicaRenderState renderStateOf(const v2::State& state,
                                                     std::int64_t displayViewportStart = -1) {
    NerimTerminalReplicaRenderState render;
    for (const v2::Row& row : state.primary().included_rows()) {
        render.primaryRows.push_back(std::make_shared<const v2::Row>(row));
    }
    for (const v2::Row& row : state.alternate().included_rows()) {
        render.alternateRows.push_back(std::make_shared<const v2::Row>(row));
    }
    v2::State metadata = state;
    metadata.mutable_primary()->clear_included_rows();
    metadata.mutable_alternate()->clear_included_rows();
    render.primaryViewportStart = state.primary().viewport_start();
    render.displayViewportStart =
        displayViewportStart < 0 ? state.primary().viewport_start() : displayViewportStart;
    render.metadata = SharedTerminalState(std::move(metadata));
    return render;
}

// The same render state with its metadata changed by `change`; rows stay the same objects.
template <class Change>
NerimTerminalReplicaRenderState withMetadata(const NerimTerminalReplicaRenderState& render,
                                             Change&& change) {
    NerimTerminalReplicaRenderState next = render;
    v2::State metadata = render.metadata.fields();
    change(metadata);
    next.metadata = SharedTerminalState(std::move(metadata));
    return next;
}

} // namespace nerim::test
