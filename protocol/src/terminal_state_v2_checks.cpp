/*
 * Holds the out-of-line part of the checks that the state and history page validators share. A
 * broken rule ends in fail(), which throws, so the first one found stops the validation. TableIDs
 * keeps sorted copies of a batch's style and hyperlink IDs, and its lookups and subset test depend
 * on that order.
 */
#include "terminal_state_v2_checks.h"

#include <algorithm>

#include <nerim/terminal/v2/state.pb.h>

#include <protocol/terminal_state_v2_limits.h>
#include <protocol/terminal_state_v2_validation_error.h>

namespace nerim::terminal_state_v2 {

namespace v2 = nerim::terminal::v2;

void fail(const char* message) {
    throw NerimTerminalStateV2ValidationError::invalid(message);
}

namespace {

// The ids of one table, ascending; throws unless they are unique and nonzero.
template <typename Id, typename Entries>
std::vector<Id> uniqueNonzeroIDs(const Entries& entries, const char* message) {
    std::vector<Id> ids;
    ids.reserve(static_cast<std::size_t>(entries.size()));
    for (const auto& entry : entries) {
        ids.push_back(entry.id());
    }
    // Sorting brings a zero ID to the front and equal IDs side by side: 3, 1, 3 becomes 1, 3, 3
    // and is refused. An empty table passes.
    std::sort(ids.begin(), ids.end());
    require(ids.empty() || ids.front() != 0, message);
    require(std::adjacent_find(ids.begin(), ids.end()) == ids.end(), message);
    return ids;
}

void checkColor(const v2::Color& color, std::size_t paletteSize) {
    // A colour with neither a palette index nor an RGB value passes. With a palette of 256
    // colours, index 255 is the last one accepted.
    if (color.has_palette_index()) {
        require(color.palette_index() < paletteSize, "style palette index is out of range");
    } else if (color.has_rgb()) {
        require(color.rgb() <= NerimTerminalStateV2Limits::maximumRGB, "style RGB is out of range");
    }
}

} // namespace

TableIDs::TableIDs(const Styles& styles, const Hyperlinks& hyperlinks)
    : styles_(uniqueNonzeroIDs<std::uint32_t>(styles, "style IDs must be unique and nonzero")),
      hyperlinks_(uniqueNonzeroIDs<std::uint64_t>(hyperlinks,
                                                  "hyperlink IDs must be unique and nonzero")) {}

bool TableIDs::hasStyle(std::uint32_t id) const {
    return std::binary_search(styles_.begin(), styles_.end(), id);
}

bool TableIDs::hasHyperlink(std::uint64_t id) const {
    return std::binary_search(hyperlinks_.begin(), hyperlinks_.end(), id);
}

bool TableIDs::covers(const TableIDs& other) const {
    // std::includes needs both ranges in ascending order, which the constructor ensures. An empty
    // table in other is covered by any table here.
    return std::includes(styles_.begin(), styles_.end(), other.styles_.begin(),
                         other.styles_.end()) &&
           std::includes(hyperlinks_.begin(), hyperlinks_.end(), other.hyperlinks_.begin(),
                         other.hyperlinks_.end());
}

void checkStyleColors(const Styles& styles, std::size_t paletteSize) {
    for (const v2::Style& style : styles) {
        if (style.has_foreground()) {
            checkColor(style.foreground(), paletteSize);
        }
        if (style.has_background()) {
            checkColor(style.background(), paletteSize);
        }
        if (style.has_underline_color()) {
            checkColor(style.underline_color(), paletteSize);
        }
    }
}

} // namespace nerim::terminal_state_v2
