/*
 * Draws a thin overlay bar for progress reports: a width that eases to the reported percentage, or
 * a segment sweeping back and forth when no percentage is given. A report passes through update to
 * layoutBar, which runs at most one of the two animations; their ticks request repaints, and
 * paintEvent asks barRect where the bar is.
 */
#include <QEasingCurve>
#include <QPainter>

#include <terminal/view/progress_bar_view.h>

namespace brisel {

TerminalProgressBarView::TerminalProgressBarView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
    widthAnimation_.setDuration(determinateDurationMs);
    widthAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(&widthAnimation_, &QVariantAnimation::valueChanged, this,
                     [this](const QVariant& value) {
                         barWidth_ = value.toDouble();
                         QWidget::update();
                     });
    // One forward and one backward sweep per loop (auto-reversing).
    sweep_.setStartValue(0.0);
    // Values 0 to 1 are the way out and 1 to 2 the way back; barRect folds them.
    sweep_.setEndValue(2.0);
    sweep_.setDuration(2 * indeterminateDurationMs);
    sweep_.setLoopCount(-1);
    QObject::connect(&sweep_, &QVariantAnimation::valueChanged, this,
                     [this](const QVariant&) { QWidget::update(); });
}

QColor TerminalProgressBarView::barColor() const {
    return color_;
}

// This overload hides QWidget::update, so repaints inside the class name the base explicitly.
void TerminalProgressBarView::update(ProgressReportState state,
                                     std::optional<std::uint8_t> progress) {
    state_ = state;
    progress_ = progress;
    if (state == ProgressReportState::remove) {
        hide();
        sweep_.stop();
        return;
    }
    show();
    raise();
    switch (state) {
    case ProgressReportState::error:
        color_ = QColor(255, 59, 48);
        break;
    case ProgressReportState::pause:
        color_ = QColor(255, 149, 0);
        break;
    default:
        color_ = palette().color(QPalette::Highlight);
        break;
    }
    layoutBar(true);
}

void TerminalProgressBarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize places the bar at once, since easing would make it lag behind the new width.
    if (isVisible() || state_ != ProgressReportState::remove) {
        layoutBar(false);
    }
}

void TerminalProgressBarView::layoutBar(bool animated) {
    const double width = this->width();
    if (progress_) {
        sweep_.stop();
        // A 200 px widget at 50 percent gets a 100 px bar.
        const double target = width * *progress_ / 100.0;
        widthAnimation_.stop();
        if (animated) {
            // Starts from the width now on screen, so a report arriving mid-animation does not
            // make the bar jump.
            widthAnimation_.setStartValue(barWidth_);
            widthAnimation_.setEndValue(target);
            widthAnimation_.start();
        } else {
            barWidth_ = target;
        }
    } else {
        widthAnimation_.stop();
        const double segment = width * barWidthRatio;
        barWidth_ = segment;
        sweep_.stop();
        // Sweeps only when the segment has room to travel; otherwise barRect leaves it at the left
        // edge.
        if (segment > 0 && width > segment) {
            sweep_.start();
        }
    }
    QWidget::update();
}

QRectF TerminalProgressBarView::barRect() const {
    if (progress_ || !sweeping()) {
        return {0, 0, barWidth_, static_cast<double>(height())};
    }
    const double phase = sweep_.currentValue().toDouble();
    const QEasingCurve ease(QEasingCurve::InOutQuad);
    // Phase 1.25 folds to 0.75, which the curve eases to 0.875 of the travel.
    const double t = ease.valueForProgress(phase <= 1 ? phase : 2 - phase);
    const double travel = width() - barWidth_;
    return {travel * t, 0, barWidth_, static_cast<double>(height())};
}

void TerminalProgressBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (trackShown()) {
        QColor track = color_;
        track.setAlphaF(0.3f);
        painter.fillRect(rect(), track);
    }
    // Painting is clipped to the widget, so a value above 100 stays inside.
    painter.fillRect(barRect(), color_);
}

} // namespace brisel
