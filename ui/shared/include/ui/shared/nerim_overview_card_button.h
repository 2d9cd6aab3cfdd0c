#pragma once

#include <QAbstractButton>
#include <QRectF>

class QPainter;

namespace nerim {

// How a whole card looks as a button: the accent at 0.16 behind the content while pressed,
// nothing otherwise, at once (the card surface gives the hover look).
struct NerimOverviewCardButtonStyle {
    static void paintBackground(QPainter& painter, const QRectF& frame, bool pressed);
};

// A card that is one button: its content goes into this widget's layout (labels let clicks
// through to it; controls inside keep their own), drawn in NerimOverviewCardButtonStyle.
// A disabled card takes no clicks.
// Owning thread: the GUI thread.
class NerimOverviewCardButton : public QAbstractButton {

public:
    explicit NerimOverviewCardButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace nerim
