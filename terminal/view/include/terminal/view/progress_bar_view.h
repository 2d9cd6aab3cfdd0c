#pragma once
// The thin strip over the top edge of a terminal view that shows an OSC 9;4 progress report:
// a bar of the reported percentage, or a short bar sweeping over a faint track when no
// percentage is known. Mouse events pass through to the terminal view. Thread: GUI.
#include <QVariantAnimation>
#include <QWidget>
#include <cstdint>
#include <optional>

#include <terminal/emulator/terminal_types.h>

namespace brisel {

class TerminalProgressBarView : public QWidget {
public:
    static constexpr double barWidthRatio = 0.25;
    static constexpr int indeterminateDurationMs = 1200;
    static constexpr int determinateDurationMs = 200;

    explicit TerminalProgressBarView(QWidget* parent);

    void update(ProgressReportState state, std::optional<std::uint8_t> progress);

    ProgressReportState state() const { return state_; }
    const std::optional<std::uint8_t>& progress() const { return progress_; }
    /// The bar's colour and whether the track shows (an indeterminate report).
    QColor barColor() const;
    bool trackShown() const { return isVisible() && !progress_; }
    bool sweeping() const { return sweep_.state() == QAbstractAnimation::Running; }
    /// The bar's rectangle now (its animated width, or the sweep's position).
    QRectF barRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutBar(bool animated);

    ProgressReportState state_ = ProgressReportState::remove;
    std::optional<std::uint8_t> progress_;
    QColor color_;
    double barWidth_ = 0;
    QVariantAnimation widthAnimation_;
    QVariantAnimation sweep_;
};

} // namespace brisel
