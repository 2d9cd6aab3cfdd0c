/*
 * Paints a sample of a terminal theme: a prompt line above a row of colour swatches on a rounded
 * background. showTheme stores the theme and font, then asks for a new layout and a repaint.
 * sizeHint and paintEvent share the same metrics and constants, so a change to the vertical
 * arrangement must be made in both.
 */
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include <ui/appearance/nerim_terminal_theme_colors.h>
#include <ui/settings/nerim_settings_view.h>

namespace nerim {
namespace {

constexpr int padding = 14;
constexpr int lineGap = 10;
constexpr int swatchHeight = 12;
constexpr int swatchGap = 4;
QString promptLine() {
    return QStringLiteral("user@nerim ~ % echo Hello");
}

} // namespace

NerimTerminalPreview::NerimTerminalPreview(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Gives the font a value before the first size hint; the sheet's showPreferences then sets the
    // real theme and size.
    showTheme(theme_, 13);
}

void NerimTerminalPreview::showTheme(NerimTerminalColorTheme theme, double fontSize) {
    theme_ = theme;
    // The system's monospace font, not the chosen family.
    font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Rounds to whole pixels, 13.5 to 14, and keeps at least 1 because setPixelSize needs a
    // positive size.
    font_.setPixelSize(std::max(1, int(std::lround(fontSize))));
    updateGeometry();
    update();
}

QSize NerimTerminalPreview::sizeHint() const {
    const QFontMetrics metrics(font_);
    return {2 * padding + metrics.horizontalAdvance(promptLine()),
            2 * padding + metrics.height() + lineGap + swatchHeight};
}

void NerimTerminalPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto colors = previewColors(theme_);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(background, colors.background);

    painter.setFont(font_);
    painter.setPen(colors.foreground);
    const QFontMetrics metrics(font_);
    const QRect line(padding, padding, width() - 2 * padding, metrics.height());
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(promptLine(), Qt::ElideRight, line.width()));

    const auto ansi = nerim::palette(theme_).ansi;
    // QRect's bottom is top + height - 1, hence the + 1. With a 17-pixel line the swatches start
    // at 41 and end at 53, and the padding makes 67, as in sizeHint.
    const qreal top = line.bottom() + 1 + lineGap;
    const qreal count = qreal(ansi.size());
    // With 16 colours at a width of 520, this gives (520 - 28 - 60) / 16 = 27.
    const qreal swatchWidth = (width() - 2 * padding - swatchGap * (count - 1)) / count;
    painter.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        const QRectF swatch(padding + qreal(i) * (swatchWidth + swatchGap), top, swatchWidth,
                            swatchHeight);
        painter.setBrush(qColor(ansi[i]));
        painter.drawRoundedRect(swatch, 2, 2);
    }
}

} // namespace nerim
