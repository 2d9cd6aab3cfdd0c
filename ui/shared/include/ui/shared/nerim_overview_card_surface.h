#pragma once

#include <QWidget>

#include <ui/shared/nerim_hover_fade.h>

namespace nerim {

// What a card wears: a rounded (12) fill of white at 0.055, 0.085 under the pointer, and a
// border of the accent at 0.35 under the pointer, faded over 0.12 s. The border lies over the
// card's content and takes no clicks. The card's content goes into this widget's layout.
// Owning thread: the GUI thread.
class NerimOverviewCardSurface : public QWidget {

public:
    explicit NerimOverviewCardSurface(QWidget* parent = nullptr);

    bool isHovered() const { return fade_.isHovered(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    friend class NerimCardBorder;

    NerimHoverFade fade_;
    QWidget* border_ = nullptr; // owned by this widget
};

} // namespace nerim
