// Small services of the terminal for its host: focus reports, the route of wheel events, the
// button code of mouse reports, showing the cursor, storing titles and reading screen cells.
#include <algorithm>

#include <terminal/emulator/terminal.h>

#include "input/mouse_encoder.h"

namespace brisel {

void Terminal::setFocusState(bool focused) {
    // Kept even while reports are off, so a later sendFocusReport tells the present state.
    reportedFocusState_ = focused;
    if (sendFocus_) {
        sendFocusReport();
    }
}

void Terminal::sendFocusReport() {
    emitReply({introducerBytes(ControlIntroducer::csi, cc_.send8bit),
               std::uint8_t(reportedFocusState_ ? 'I' : 'O')});
}

Terminal::WheelInputRoute Terminal::wheelInputRoute(MouseReporting allowMouseReporting) const {
    // Mouse reporting comes first, on either screen. Without it the normal screen scrolls its
    // history, and on the alternate screen alternateScrollMode_ decides between cursor keys and
    // nothing.
    if (allowMouseReporting == MouseReporting::allowed && mouseMode_ != MouseMode::off) {
        return WheelInputRoute::mouseReport;
    }
    if (!isCurrentBufferAlternate()) {
        return WheelInputRoute::localHistory;
    }
    return alternateScrollMode_ ? WheelInputRoute::applicationCursor : WheelInputRoute::suppressed;
}

int Terminal::encodeMouseButton(int button, MouseButtonAction action,
                                MouseModifiers modifiers) const {
    return input::mouseButtonCode(button, action, modifiers, mouseMode_);
}

void Terminal::setCursorShown() {
    if (!cursorHidden_) {
        return;
    }
    // The flag changes before the delegate is told, and a call that changes nothing has returned
    // above without telling it.
    cursorHidden_ = false;
    if (auto d = delegate()) {
        d->cursorBecameVisible(*this);
    }
}

void Terminal::setCursorHidden() {
    if (cursorHidden_) {
        return;
    }
    cursorHidden_ = true;
    if (auto d = delegate()) {
        d->cursorBecameHidden(*this);
    }
}

void Terminal::storeTitle(const std::string& text) {
    // The delegate is told on each call, even when the text is the same as before.
    terminalTitle_ = text;
    if (auto d = delegate()) {
        d->titleChanged(*this, text);
    }
}

void Terminal::storeIconTitle(const std::string& text) {
    iconTitle_ = text;
    if (auto d = delegate()) {
        d->iconTitleChanged(*this, text);
    }
}

BufferLinePtr Terminal::screenLine(std::int64_t row) {
    if (row < 0 || row >= rows_) {
        return nullptr;
    }
    const std::int64_t index = row + buffer_->yDisp();
    if (index < 0 || index >= buffer_->lines().count()) {
        return nullptr;
    }
    return buffer_->lines().getLinePtr(index);
}

BufferLinePtr Terminal::scrollInvariantLine(std::int64_t row) {
    const BufferRow at = buffer_->bufferRow(ScrollInvariantRow(row));
    // A line the buffer does not hold gives null, and its index is not used for a lookup.
    return buffer_->holds(at) ? buffer_->lines().getLinePtr(at.value()) : nullptr;
}

std::optional<CharData> Terminal::charData(std::int64_t col, std::int64_t row) {
    if (col < 0 || col >= cols_) {
        return std::nullopt;
    }
    const BufferLinePtr line = screenLine(row);
    if (line == nullptr || line->dataSize() == 0) {
        return std::nullopt;
    }
    // A line may have fewer cells than the screen has columns; columns beyond its end read its
    // last cell, so column 70 of a 60-cell line gives cell 59.
    return line->cell(static_cast<int>(std::min<std::int64_t>(col, line->dataSize() - 1)));
}

std::optional<std::u32string> Terminal::characterAt(std::int64_t col, std::int64_t row) {
    const std::optional<CharData> cell = charData(col, row);
    if (!cell) {
        return std::nullopt;
    }
    return characterForCode(cell->code);
}

} // namespace brisel
