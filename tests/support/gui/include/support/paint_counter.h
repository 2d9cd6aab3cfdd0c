#pragma once
// Counts the paint events one widget receives, and whether one covered all of it.
// Threads: the GUI thread.
#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QWidget>

namespace nerim::test {

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& widget) : widget_(widget) { widget.installEventFilter(this); }

    int count() const { return count_; }
    bool sawFullPaint() const { return full_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &widget_ && event->type() == QEvent::Paint) {
            ++count_;
            full_ = full_ || static_cast<QPaintEvent*>(event)->rect().contains(widget_.rect());
        }
        return false;
    }

private:
    QWidget& widget_;
    int count_ = 0;
    bool full_ = false;
};

} // namespace nerim::test
