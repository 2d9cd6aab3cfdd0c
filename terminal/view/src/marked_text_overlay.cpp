/*
 * Shows input-method text on top of the terminal, starting at the caret and wrapping on the
 * terminal's row pitch. Each call to show rebuilds the text layout, sizes the widget around it and
 * schedules a repaint. Painting and lineRects then only read the layout, row height and colours
 * that show left behind.
 */
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include <terminal/view/marked_text_overlay.h>

namespace brisel {

MarkedTextOverlay::MarkedTextOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void MarkedTextOverlay::show(const MarkedText& text, const MarkedTextPlacement& placement) {
    text_ = text;
    background_ = placement.background;
    foreground_ = placement.foreground;
    QFont font = placement.font;
    // Spread the glyphs to the cell pitch, as the terminal draws them.
    const double kerning = placement.cellWidth - QFontMetricsF(font).horizontalAdvance(QChar('W'));
    // With a 10 px cell and an 8.5 px W, 1.5 px is added per glyph. A glyph wider than the cell
    // gives a negative value, clamped so that text is not squeezed together.
    font.setLetterSpacing(QFont::AbsoluteSpacing, std::max(0.0, kerning));

    // Leaves a margin on both sides, but stays at least one cell wide in a very narrow view.
    const double width = std::max<double>(placement.viewWidth - 2 * margin, placement.cellWidth);
    // The first line starts at the caret's column.
    const double indent = std::max(0.0, static_cast<double>(placement.caret.x() - margin));
    const double lineHeight = placement.cellHeight;
    lineHeight_ = lineHeight;
    const double baseline = QFontMetricsF(placement.font).ascent();

    layout_.clearLayout();
    layout_.setText(text.text);
    layout_.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_.setTextOption(option);
    layout_.setFormats(text.formats);
    layout_.beginLayout();
    double y = 0;
    bool first = true;
    for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
        // Later lines start at the left edge. So does the first when the caret lies at or beyond
        // the usable width, since no room would remain after the indent.
        const double x = first && indent < width ? indent : 0;
        line.setLineWidth(std::max(1.0, width - x));
        // Baselines where the terminal's own rows have them, whatever fallback font a line
        // needs (so underlines stay inside the line).
        line.setPosition(QPointF(x, y + std::max(0.0, baseline - line.ascent())));
        // Advances by the cell height rather than the line's own height; lineRects depends on this
        // pitch.
        y += lineHeight;
        first = false;
    }
    layout_.endLayout();
    // A taller fallback font's descent and the input method's underline stay visible.
    double bottom = y;
    if (layout_.lineCount() > 0) {
        const QTextLine last = layout_.lineAt(layout_.lineCount() - 1);
        bottom = std::max(bottom, last.y() + last.height());
    }

    setGeometry(margin, placement.caret.y(), static_cast<int>(std::ceil(width)),
                static_cast<int>(std::ceil(bottom)));
    raise();
    QWidget::show();
    update();
}

// Rectangles are in widget coordinates. The top comes from the row index, not from the line's
// position, which is shifted to align baselines.
QList<QRectF> MarkedTextOverlay::lineRects() const {
    QList<QRectF> rects;
    for (int i = 0; i < layout_.lineCount(); ++i) {
        const QTextLine line = layout_.lineAt(i);
        rects.append(
            QRectF(line.position().x(), i * lineHeight_, line.naturalTextWidth(), lineHeight_));
    }
    return rects;
}

void MarkedTextOverlay::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // All backgrounds go down before the text, so a row's fill cannot cover glyph parts that reach
    // into it from the row above.
    for (const QRectF& rect : lineRects()) {
        if (rect.intersects(event->rect())) {
            painter.fillRect(rect, background_);
        }
    }
    painter.setPen(foreground_);
    layout_.draw(&painter, QPointF(0, 0));
    if (text_.cursorVisible) {
        layout_.drawCursor(&painter, QPointF(0, 0), text_.cursor);
    }
}

} // namespace brisel
