#include "nerim_window_surface.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <core/platform/log.h>
#include <ui/nerim_palette.h>

namespace nerim {

NerimWindowSurface::NerimWindowSurface(std::unique_ptr<QWidget> content) {
    setObjectName(QStringLiteral("windowBackground"));
    auto* layout = new QVBoxLayout(this); // owned by this widget
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content) {
        layout->addWidget(content.release()); // the layout hands it to this widget
    }
}

void NerimWindowSurface::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), NerimPalette::windowBackground());
    if (!painted_) {
        painted_ = true;
        // After the whole frame of this expose has been drawn.
        QTimer::singleShot(0, this, [] { coreTrace("first paint"); });
    }
}

} // namespace nerim
