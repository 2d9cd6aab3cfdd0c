/*
 * Paints a debugging listing of the emulator's line store over the terminal view, with a status
 * line near the bottom. The store is a ring, so each listing row sets what a physical slot holds
 * beside the logical line of the same number. refresh() stores the status text and schedules a
 * paint, while paintEvent reads the line store afresh. The status therefore shows the values of
 * the last refresh, even if the listing has moved on.
 */
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <terminal/view/debug_view.h>
#include <terminal/view/terminal_view.h>

namespace brisel {

TerminalDebugView::TerminalDebugView(TerminalView& view) : QWidget(&view), view_(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font_.setPixelSize(8);
    rowHeight_ = QFontMetricsF(font_).tightBoundingRect(QStringLiteral("W")).height();
    // paintEvent divides by the row height, so an empty bounding box falls back to the font's full
    // height.
    if (rowHeight_ <= 0) {
        rowHeight_ = QFontMetricsF(font_).height();
    }
    setGeometry(view.rect());
}

void TerminalDebugView::refresh() {
    const ScreenReader screen = view_.emulator().screen();
    const CursorState cursor = screen.cursor();
    const CircularBufferLineList& lines = screen.lineStore();
    status_ = QStringLiteral("x: %1 y: %2 yDisp: %3 yBase: %4 clc: %5 startIndex: %6")
                  .arg(cursor.writeCol)
                  .arg(cursor.row.value())
                  .arg(screen.topRow().value())
                  .arg(screen.screenTopRow().value())
                  .arg(lines.slotCount())
                  .arg(lines.startIndex());
    update();
}

QString TerminalDebugView::lineText(const BufferLine* line) const {
    if (line == nullptr) {
        return QStringLiteral("<empty>");
    }
    const ScreenReader screen = view_.emulator().screen();
    QString text;
    for (int col = 0; col < screen.cols(); ++col) {
        // Past the line's cells this is its last cell; a line without cells, the null cell.
        const std::int32_t code = line->cell(col).code;
        if (code == 0) {
            text += QLatin1Char(' ');
            continue;
        }
        const std::u32string cluster = screen.characterForCode(code);
        // A cell's code may stand for a cluster of several code points, so positions in the text
        // needn't match columns.
        text += QString::fromUcs4(cluster.data(), static_cast<qsizetype>(cluster.size()));
    }
    return text;
}

QString TerminalDebugView::listingRow(std::int64_t slot) const {
    const ScreenReader screen = view_.emulator().screen();
    const CircularBufferLineList& lines = screen.lineStore();
    const std::int64_t slotTotal = lines.slotCount();
    // Guards the modulo operations below against a zero divisor.
    if (slotTotal <= 0) {
        return {};
    }
    // The listing's n-th line is slot n and, in order, line list row n.
    const BufferRow row(slot);
    const QString markers = QString(row == screen.topRow() ? QLatin1Char('D') : QLatin1Char(' ')) +
                            (row == screen.screenTopRow() ? QLatin1Char('B') : QLatin1Char(' '));
    const QString a = QString::asprintf("%03lld", static_cast<long long>(slot));
    const QString b = QString::asprintf(
        "%03lld", static_cast<long long>((slot + lines.startIndex()) % slotTotal));
    // Slot o holds logical line (o - startIndex) mod slotTotal.
    const std::int64_t heldLine = ((slot - lines.startIndex()) % slotTotal + slotTotal) % slotTotal;
    const BufferLine* inSlot = lines.peekLine(heldLine).get();
    const BufferLine* inOrder = slot < lines.count() ? lines.peekLine(slot).get() : nullptr;
    // One arg() call with all the strings replaces the places in a single pass, so a percent sign
    // and digit in the terminal's text is not taken for a place.
    return QStringLiteral("[%1:%2]%3%4[%1]%3%5")
        .arg(a, b, markers, lineText(inSlot), lineText(inOrder));
}

void TerminalDebugView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(Qt::black);
    painter.setFont(font_);
    const CircularBufferLineList& lines = view_.emulator().screen().lineStore();
    // Only the rows the paint asks for: the listing covers the whole scrollback.
    const auto first = static_cast<std::int64_t>(event->rect().top() / rowHeight_);
    // An exclusive bound: with rows 8 high and a bottom of 100, 100 / 8 gives 12, so 13 lets slot
    // 12 be drawn.
    const auto last = static_cast<std::int64_t>(event->rect().bottom() / rowHeight_) + 1;
    for (std::int64_t slot = std::max<std::int64_t>(0, first);
         slot < std::min(lines.maxLength(), last); ++slot) {
        // The point is the text's baseline, so slot 0 is drawn at one row height, not at 0.
        painter.drawText(QPointF(0, static_cast<double>(slot + 1) * rowHeight_), listingRow(slot));
    }
    const QRectF status(0, height() - 22, width(), 14);
    // Painted after the listing, so that the status stays readable over rows that reach this far
    // down.
    painter.fillRect(status, Qt::white);
    painter.drawText(status, Qt::AlignLeft | Qt::AlignVCenter, status_);
}

} // namespace brisel
