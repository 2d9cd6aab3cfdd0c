#pragma once

// A buffer with its stand-in owner and helpers to print text and read rows back.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "stub_buffer_owner.h"

namespace brisel::test {

// A character two cells wide.
inline constexpr char32_t wideChar = U'\u4E00'; // 一

// An image of 10 x 10 pixels: what lines hold, without pixels.
class TestImage : public TerminalImage {
public:
    int pixelWidth() const override { return 10; }
    int pixelHeight() const override { return 10; }
    int col() const override { return col_; }
    void setCol(int col) override { col_ = col; }

private:
    int col_ = 0;
};

// The saved cursor (DECSC) with one coordinate changed.
inline void setSavedColumn(Buffer& buffer, int col) {
    Buffer::SavedCursor saved = buffer.savedCursor();
    saved.x = col;
    buffer.setSavedCursor(saved);
}
inline void setSavedRow(Buffer& buffer, int row) {
    Buffer::SavedCursor saved = buffer.savedCursor();
    saved.y = row;
    buffer.setSavedCursor(saved);
}

struct ScreenBuffer {
    ScreenBuffer(int cols, int rows, std::optional<std::int64_t> scrollback = 100)
        : buffer(std::make_unique<Buffer>(cols, rows, 8, scrollback)), owner(*buffer) {
        buffer->fillViewportRows();
        owner.modes().wraparound = true;
    }

    std::unique_ptr<Buffer> buffer;
    StubBufferOwner owner;

    Buffer& b() { return *buffer; }

    // ASCII through the fast path, one line feed per '\n' (scrolling like the terminal).
    void print(std::string_view text, const Attribute& attribute = {}) {
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t nl = text.find('\n', start);
            const std::string_view part = text.substr(
                start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(part.data());
            const std::span<const std::uint8_t> span(bytes, part.size());
            int done = 0;
            while (done < static_cast<int>(part.size())) {
                const int n = buffer->printAsciiRun(span, done, static_cast<int>(part.size()),
                                                    attribute, owner);
                if (n == 0) {
                    // Insert mode or auto-wrap off at the limit: character by character.
                    CharData cell;
                    cell.setValue(part[static_cast<std::size_t>(done)], 1);
                    cell.attribute = attribute;
                    buffer->printCharacter(cell, owner);
                    ++done;
                } else {
                    done += n;
                }
            }
            if (nl == std::string_view::npos) {
                break;
            }
            newline();
            start = nl + 1;
        }
    }

    void printWide(char32_t scalar, const Attribute& attribute = {}) {
        CharData cell;
        cell.setValue(static_cast<std::int32_t>(scalar), 2);
        cell.attribute = attribute;
        buffer->printCharacter(cell, owner);
    }

    // Carriage return and line feed.
    void newline() {
        buffer->setX(0);
        if (buffer->y() == buffer->scrollBottom()) {
            owner.scroll(IsWrapped::no);
        } else {
            buffer->setY(buffer->y() + 1);
        }
    }

    // Text of a ring row: empty cells read as spaces, trailing ones trimmed, wide fillers
    // skipped.
    std::string row(std::int64_t ringRow) {
        return buffer->lines().getLine(ringRow).text(
            TrimRight::yes, 0, -1, SkipWideFiller::yes,
            [](const CharData& c) { return c.code == 0 ? std::string(" ") : scalarText(c.code); });
    }
    std::string screenRow(int y) { return row(buffer->yBase() + y); }

    std::vector<std::string> allRows() {
        std::vector<std::string> rows;
        rows.reserve(static_cast<std::size_t>(buffer->lines().count()));
        for (std::int64_t i = 0; i < buffer->lines().count(); ++i) {
            rows.push_back(row(i));
        }
        return rows;
    }
};

} // namespace brisel::test
