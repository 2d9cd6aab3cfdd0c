/*
 * Turns byte offsets of a UTF-8 line into display columns and back by walking the line one decoded
 * scalar at a time. The column walks all step with decodeAt and advanceColumn, so measuring and
 * seeking agree on where a character starts. measureColumns goes over a document once and keeps
 * checkpoints for its long lines; seekColumn and columnAtByte then start from the last checkpoint
 * at or before their target and walk the rest. With no checkpoints they walk from the line's start
 * to the same answer.
 */
#include "code_columns.h"

#include <algorithm>

#include <terminal/emulator/unicode_util.h>

namespace nerim::code_view {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The last checkpoint whose projected value is at most `key`, else the line's start.
template <class Projection>
ColumnCursor startBefore(const Checkpoints* checkpoints, std::uint64_t key, Projection project) {
    if (checkpoints == nullptr || checkpoints->empty()) {
        return {};
    }
    // upper_bound finds the first checkpoint past the key, so the one before it is the last at or
    // below it. This needs bytes and columns that rise along the list, which lineCheckpoints
    // gives.
    const auto after = std::ranges::upper_bound(*checkpoints, key, {}, project);
    if (after == checkpoints->begin()) {
        return {};
    }
    const auto& point = *std::prev(after);
    return {point.byte, point.column};
}

std::uint64_t byteOf(const ColumnCheckpoint& point) {
    return point.byte;
}

std::uint64_t columnOf(const ColumnCheckpoint& point) {
    return point.column;
}

} // namespace

// `at` must lie inside the text, as the lead byte is read unchecked. The length is at least 1
// whatever the bytes are, so a loop that adds it comes to an end.
Utf8Step decodeAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t scalar = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        scalar = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        scalar = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        scalar = lead & 0x07;
        minimum = 0x10000;
    } else {
        return {replacement, 1};
    }
    // A sequence cut off by the end of the text costs its lead byte alone; the bytes left are
    // decoded one by one.
    if (at + length > text.size()) {
        return {replacement, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!isContinuation(byte)) {
            return {replacement, 1};
        }
        scalar = (scalar << 6) | (byte & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF show only once the bits are joined: C0
    // 80 gives 0, below the minimum of 0x80 for two bytes.
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        return {replacement, 1};
    }
    return {scalar, length};
}

int scalarColumns(char32_t scalar) {
    const int width = brisel::UnicodeUtil::printWidth(scalar);
    // Controls have no width of their own in a terminal; here they hold a column, so that a
    // stray one still takes space and can be selected.
    return width < 0 ? 1 : width;
}

std::uint64_t advanceColumn(std::uint64_t column, char32_t scalar) {
    if (scalar == U'\t') {
        // A tab takes at least one column: from column 5 it goes to 8, and from 4, already a stop,
        // to 8 as well.
        return (column / tabWidth + 1) * tabWidth;
    }
    return column + static_cast<std::uint64_t>(scalarColumns(scalar));
}

Checkpoints lineCheckpoints(std::string_view line, std::uint64_t& columns) {
    Checkpoints points;
    std::uint64_t column = 0;
    std::size_t nextMark = 0;
    for (std::size_t at = 0; at < line.size();) {
        const auto step = decodeAt(line, at);
        // A mark that falls due on a zero-width character waits for one that takes space, so no
        // two checkpoints share a column.
        if (at >= nextMark && (step.scalar == U'\t' || scalarColumns(step.scalar) > 0)) {
            points.push_back({at, column});
            // Counted from where the point fell: one at byte 4,098 sets the next mark to 8,192.
            nextMark = (at / checkpointSpacing + 1) * checkpointSpacing;
        }
        column = advanceColumn(column, step.scalar);
        at += step.length;
    }
    columns = column;
    return points;
}

DocumentColumns measureColumns(const NerimRemoteTextLines& lines) {
    DocumentColumns result;
    for (std::size_t index = 0; index < lines.count(); ++index) {
        const auto line = lines.line(index);
        std::uint64_t columns = 0;
        if (line.size() > checkpointSpacing) {
            result.longLines.emplace(index, lineCheckpoints(line, columns));
        } else {
            for (std::size_t at = 0; at < line.size();) {
                const auto step = decodeAt(line, at);
                columns = advanceColumn(columns, step.scalar);
                at += step.length;
            }
        }
        result.widestColumns = std::max(result.widestColumns, columns);
    }
    return result;
}

ColumnCursor seekColumn(std::string_view line, const Checkpoints* checkpoints,
                        std::uint64_t column) {
    auto cursor = startBefore(checkpoints, column, columnOf);
    while (cursor.byte < line.size()) {
        const auto step = decodeAt(line, cursor.byte);
        const auto next = advanceColumn(cursor.column, step.scalar);
        // A wide character on columns 4 and 5 is found from either, since its next column, 6, is
        // past both. Zero-width characters before it leave the column as it is and are passed
        // over.
        if (next > column) {
            break;
        }
        cursor = {cursor.byte + step.length, next};
    }
    return cursor;
}

std::uint64_t columnAtByte(std::string_view line, const Checkpoints* checkpoints,
                           std::size_t byte) {
    return columnFrom(line, startBefore(checkpoints, byte, byteOf), byte);
}

std::uint64_t columnFrom(std::string_view line, ColumnCursor cursor, std::size_t byte) {
    const auto end = std::min(byte, line.size());
    while (cursor.byte < end) {
        const auto step = decodeAt(line, cursor.byte);
        cursor = {cursor.byte + step.length, advanceColumn(cursor.column, step.scalar)};
    }
    return cursor.column;
}

std::size_t nextCluster(std::string_view line, std::size_t byte) {
    if (byte >= line.size()) {
        return line.size();
    }
    // The first character is taken whatever its width, so a line that starts with a combining mark
    // still moves on.
    byte += decodeAt(line, byte).length;
    while (byte < line.size()) {
        const auto step = decodeAt(line, byte);
        if (step.scalar == U'\t' || scalarColumns(step.scalar) != 0) {
            break;
        }
        byte += step.length;
    }
    return byte;
}

} // namespace nerim::code_view
