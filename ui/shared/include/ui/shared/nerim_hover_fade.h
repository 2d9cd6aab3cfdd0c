#pragma once

#include <QObject>

class QVariantAnimation;
class QWidget;

namespace nerim {

// A widget's hover flag and its eased value: 0 to 1 over 0.12 s on an ease-out curve when the
// pointer enters, back when it leaves; the widget is repainted on every step.
// Owning thread: the GUI thread.
class NerimHoverFade {
public:
    explicit NerimHoverFade(QWidget& widget);

    void setHovered(bool hovered);
    bool isHovered() const { return hovered_; }
    // 0 (not hovered) to 1 (hovered), eased.
    qreal progress() const { return progress_; }

private:
    QWidget& widget_;
    QVariantAnimation* animation_; // owned by the widget
    bool hovered_ = false;
    qreal progress_ = 0;
};

} // namespace nerim
