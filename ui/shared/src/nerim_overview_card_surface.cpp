/*
 * Paints a card's translucent white background and, in a child widget laid over the content, its
 * accent border. Both read the same hover fade, which the enter and leave events steer. The fade
 * updates the surface alone; the border is repainted along with it, as a child lying over the
 * updated area.
 */
#include <QChildEvent>
#include <QPainter>

#include <ui/nerim_palette.h>
#include <ui/shared/nerim_overview_card_surface.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {

// The surface's border, above the content and transparent to the pointer.
class NerimCardBorder : public QWidget {
public:
    explicit NerimCardBorder(NerimOverviewCardSurface& surface)
        : QWidget(&surface), surface_(surface) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // At progress 0 the pen is fully transparent, so a card at rest shows no border; at 0.5 it
        // has 0.175 of the accent's alpha.
        painter.setPen(
            QPen(nerimWithOpacity(NerimPalette::accent(), 0.35 * surface_.fade_.progress()), 1));
        painter.setBrush(Qt::NoBrush);
        // Inside the edge: the line's centre half a pixel in.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
    }

private:
    NerimOverviewCardSurface& surface_;
};

NerimOverviewCardSurface::NerimOverviewCardSurface(QWidget* parent)
    : QWidget(parent), fade_(*this) {
    border_ = new NerimCardBorder(*this);
}

void NerimOverviewCardSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The opacity runs from 0.055 at rest to 0.085 under the pointer, 0.07 halfway.
    painter.setBrush(nerimWithOpacity(Qt::white, 0.055 + (0.085 - 0.055) * fade_.progress()));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

void NerimOverviewCardSurface::enterEvent(QEnterEvent* event) {
    fade_.setHovered(true);
    QWidget::enterEvent(event);
}

void NerimOverviewCardSurface::leaveEvent(QEvent* event) {
    fade_.setHovered(false);
    QWidget::leaveEvent(event);
}

void NerimOverviewCardSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the border, so it has to follow the surface's size by hand.
    border_->setGeometry(rect());
}

void NerimOverviewCardSurface::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    // Content added later still lies under the border.
    if (border_ != nullptr && event->type() == QEvent::ChildPolished) {
        border_->raise();
    }
}

} // namespace nerim
