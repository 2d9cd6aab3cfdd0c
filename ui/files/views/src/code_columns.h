#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ui/files/text/nerim_remote_text_document.h>

namespace nerim::code_view {

// Display columns of a line's UTF-8 text, as the code view lays it out on the monospaced
// advance: wide characters two, combining marks and joiners none, a tab up to the next multiple
// of tabWidth, everything else one. Pure functions; any thread.

inline constexpr int tabWidth = 4;
// Long lines keep a checkpoint about every this many bytes, so that a slice in the middle is
// found without scanning the line from its start.
inline constexpr std::size_t checkpointSpacing = 4'096;

struct Utf8Step {
    char32_t scalar = 0;
    std::size_t length = 1;
};

// The scalar at `at` (a character boundary); an invalid sequence is one byte of U+FFFD.
Utf8Step decodeAt(std::string_view text, std::size_t at);
// The columns a scalar takes other than a tab: 0, 1 or 2.
int scalarColumns(char32_t scalar);
std::uint64_t advanceColumn(std::uint64_t column, char32_t scalar);

struct ColumnCheckpoint {
    std::size_t byte = 0;
    std::uint64_t column = 0;
};
using Checkpoints = std::vector<ColumnCheckpoint>;

// A line's checkpoints, each at the first character of nonzero width at or after a multiple
// of checkpointSpacing; `columns` is set to the line's width.
Checkpoints lineCheckpoints(std::string_view line, std::uint64_t& columns);

// The columns of every line, measured once per document: the checkpoints of the lines longer
// than checkpointSpacing and the widest line. Linear in the text.
struct DocumentColumns {
    std::unordered_map<std::size_t, Checkpoints> longLines;
    std::uint64_t widestColumns = 0;

    const Checkpoints* checkpoints(std::size_t line) const {
        const auto found = longLines.find(line);
        return found == longLines.end() ? nullptr : &found->second;
    }
};
DocumentColumns measureColumns(const NerimRemoteTextLines& lines);

// A character boundary of a line with the column it starts at.
struct ColumnCursor {
    std::size_t byte = 0;
    std::uint64_t column = 0;
};

// The start of the character that covers `column` (the line's end past its last one); from the
// nearest checkpoint before it when there are checkpoints.
ColumnCursor seekColumn(std::string_view line, const Checkpoints* checkpoints,
                        std::uint64_t column);
// The column a character boundary starts at.
std::uint64_t columnAtByte(std::string_view line, const Checkpoints* checkpoints, std::size_t byte);
// The column of a boundary at or after `from`, scanning from there.
std::uint64_t columnFrom(std::string_view line, ColumnCursor from, std::size_t byte);
// The boundary past the character at `byte` and the zero-width marks that follow it.
std::size_t nextCluster(std::string_view line, std::size_t byte);

} // namespace nerim::code_view
