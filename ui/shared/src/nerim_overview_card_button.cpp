/*
 * A button that takes its size from the layout set on it and paints nothing but a rounded accent
 * fill while it is held down; the visible content is left to its children.
 */
#include <QLayout>
#include <QPainter>

#include <ui/nerim_palette.h>
#include <ui/shared/nerim_overview_card_button.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {

void NerimOverviewCardButtonStyle::paintBackground(QPainter& painter, const QRectF& frame,
                                                   bool pressed) {
    if (!pressed) {
        return;
    }
    // The painter belongs to the caller, so its pen, brush and antialiasing are put back
    // afterwards.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The 0.16 multiplies the accent's own alpha, so what lies behind the fill still shows
    // through.
    painter.setBrush(nerimWithOpacity(NerimPalette::accent(), 0.16));
    painter.drawRoundedRect(frame, 12, 12);
    painter.restore();
}

NerimOverviewCardButton::NerimOverviewCardButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    // A card grows with its place in the grid.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize NerimOverviewCardButton::sizeHint() const {
    return layout() != nullptr ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

QSize NerimOverviewCardButton::minimumSizeHint() const {
    return layout() != nullptr ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
}

void NerimOverviewCardButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    NerimOverviewCardButtonStyle::paintBackground(painter, rect(), isDown());
}

} // namespace nerim
