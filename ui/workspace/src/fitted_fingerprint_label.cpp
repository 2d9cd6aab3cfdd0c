/*
 * Fits one unbroken text into the width that the layout grants by trying font sizes from large to
 * small. A resize leads to fit(), which picks size and line break together and then sets the
 * label's font, text and fixed height. That new height can bring another resize, which ends at
 * once because the width is already recorded.
 */
#include "fitted_fingerprint_label.h"

#include <QFontMetricsF>
#include <QResizeEvent>
#include <cmath>

namespace nerim::sheet {
namespace {

// The longest prefix of `text` that fits `width` in `metrics`, at least one character.
qsizetype fittingPrefix(const QString& text, const QFontMetricsF& metrics, qreal width) {
    qsizetype length = 1;
    while (length < text.size() && metrics.horizontalAdvance(text.left(length + 1)) <= width) {
        ++length;
    }
    return length;
}

} // namespace

// The smallest size is rounded up: 13 pixels at 0.72 give 9.36, so 10; at 0.66 they give 8.58, so
// 9.
FittedFingerprintLabel::FittedFingerprintLabel(QString text, const QFont& base, qreal minimumScale,
                                               int maximumLines, QWidget* parent)
    : QLabel(parent), text_(std::move(text)), base_(base),
      minimumPixelSize_(static_cast<int>(std::ceil(base_.pixelSize() * minimumScale))),
      maximumLines_(maximumLines) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The layout decides the width; the text adapts to it, never the other way round.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(1);
    setFont(base_);
    setText(text_);
    setFixedHeight(QFontMetrics(base_).lineSpacing());
}

void FittedFingerprintLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit(contentsRect().width());
}

void FittedFingerprintLabel::fit(int width) {
    if (width == fittedWidth_ || width <= 0) {
        return;
    }
    fittedWidth_ = width;
    QFont font = base_;
    QString shown = text_;
    int lines = 1;
    // If no size fits, the loop leaves the font at its smallest and, with two lines allowed, keeps
    // the last split.
    for (int size = base_.pixelSize(); size >= minimumPixelSize_; --size) {
        font.setPixelSize(size);
        const QFontMetricsF metrics(font);
        // One line wins at a given size, yet with two lines allowed a split that fits at 13 pixels
        // beats a single line at 12.
        if (metrics.horizontalAdvance(text_) <= width) {
            shown = text_;
            lines = 1;
            break;
        }
        if (maximumLines_ >= 2) {
            const auto first = fittingPrefix(text_, metrics, width);
            const QString rest = text_.mid(first);
            shown = text_.left(first) + QLatin1Char('\n') + rest;
            lines = 2;
            if (metrics.horizontalAdvance(rest) <= width) {
                break;
            }
        }
    }
    lines_ = lines;
    setFont(font);
    setText(shown);
    setFixedHeight(QFontMetrics(font).lineSpacing() * lines);
}

} // namespace nerim::sheet
