#pragma once

// The part of a text selection that the terminal itself reads and changes: whether it is
// shown, where it lies and how it was being made. The view's selection gestures, text and
// scrolling adjustments build on this object.

#include <cstdint>
#include <optional>
#include <utility>

#include <terminal/model/position.h>

namespace brisel {

class Terminal;

/// A selection made on one terminal. Rows count the buffer's lines, scrollback included.
/// Thread: the terminal's thread; it must not outlive its terminal.
class SelectionService {
public:
    enum class SelectionMode : std::uint8_t { character, word, row };

    explicit SelectionService(Terminal& terminal) : terminal(terminal) {}
    SelectionService(const SelectionService&) = delete;
    SelectionService& operator=(const SelectionService&) = delete;

    bool active() const { return _active; }
    /// Tells the terminal's delegate when the flag changes; turning it off also drops the word
    /// and row anchors.
    void setActive(bool active);
    /// Hides the selection and forgets how it was being made; start and end stay.
    void deactivate();
    /// After the lines of rows first..last moved n rows up (n > 0) or down (n < 0): the points
    /// in that range move with their text; when one would leave the range the selection is
    /// deactivated instead.
    void adjustForScroll(std::int64_t first, std::int64_t last, std::int64_t n);

    Terminal& terminal;
    Position start;
    Position end;
    std::optional<Position> pivot;
    std::optional<std::pair<Position, Position>> wordSelectionAnchor;
    std::optional<std::int64_t> rowSelectionAnchor;
    bool selectingRows = false;
    SelectionMode selectionMode = SelectionMode::character;
    bool hasSelectionRange = false;

private:
    void requestRedraw();

    bool _active = false;
};

} // namespace brisel
