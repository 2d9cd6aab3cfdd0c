#pragma once

#include <QString>
#include <QToolButton>

#include <ui/shared/nerim_widget_context.h>

namespace nerim {

// A borderless button of the tab frame drawn as a symbol centred in its frame, optionally over
// the rounded highlight (white at 0.11, inset 2, radius 7). `hoverHighlights` makes it light up
// under the pointer while enabled (the create control); otherwise the highlight is what
// setHighlighted says (the home button) or never there.
class NerimBarButton : public QToolButton {

public:
    NerimBarButton(NerimSymbols& symbols, QString symbol, int symbolSize, QSize frame,
                   QWidget* parent);

    void setSymbol(const QString& symbol);
    void setHighlighted(bool highlighted);
    void setHoverHighlights(bool hoverHighlights) { hoverHighlights_ = hoverHighlights; }
    bool isHovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    NerimSymbols& symbols_;
    QString symbol_;
    int symbolSize_;
    bool highlighted_ = false;
    bool hoverHighlights_ = false;
    bool hovered_ = false;
};

// The rounded highlight behind a selected tab, the selected home button and the hovered create
// control.
void paintBarHighlight(QPainter& painter, const QRectF& frame);

// `symbol` at `size` logical pixels in `color`, centred on `centre`, at the device's ratio.
void paintSymbol(QPainter& painter, NerimSymbols& symbols, const QString& symbol, int size,
                 const QColor& color, QPointF centre);

} // namespace nerim
