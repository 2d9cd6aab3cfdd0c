/*
 * Builds the thin rules between parts of the view: a plain widget fills its whole rectangle with
 * the divider colour, so the size the factory sets is the line's thickness and length.
 */
#include "files_view_parts.h"

#include <QPainter>

#include <ui/shared/nerim_widget_context.h>

namespace nerim {
namespace {

class Divider : public QWidget {
public:
    Divider(QWidget* parent, qreal opacity) : QWidget(parent), opacity_(opacity) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The colour is read from the palette at each paint, so none is stored that could go
        // stale.
        painter.fillRect(rect(), nerimWithOpacity(nerimDividerColor(palette()), opacity_));
    }

private:
    qreal opacity_;
};

} // namespace

QWidget* makeDivider(QWidget* parent, Qt::Orientation orientation, qreal opacity, int length) {
    auto* divider = new Divider(parent, opacity); // owned by the parent
    if (orientation == Qt::Horizontal) {
        divider->setFixedHeight(1);
        divider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        divider->setFixedSize(1, length);
    }
    return divider;
}

} // namespace nerim
