#pragma once

#include <QAbstractButton>
#include <QColor>
#include <functional>
#include <optional>
#include <string>

#include <ui/shared/nerim_hover_fade.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {

// The look of a small icon button in `color`: the symbol at 1 (0.4 while disabled) over a
// rounded (6) fill of the colour at 0.25 while pressed, 0.14 under the pointer, else nothing;
// nothing at all while disabled.
struct NerimOverviewIconButtonStyle {
    QColor color;

    // `hover` is the eased hover value, 0 to 1.
    QColor fill(bool enabled, bool pressed, qreal hover) const;
    QColor symbol(bool enabled) const;
};

// A 28 by 28 button showing the symbol `icon` at the size of its font, in
// NerimOverviewIconButtonStyle. `title` and `helpText` are text keys: the accessible name is
// the title, the tooltip the help text, else the title. The hover fill fades over 0.12 s; the
// press fill follows the press at once.
// Owning thread: the GUI thread.
class NerimOverviewIconButton : public QAbstractButton {

public:
    NerimOverviewIconButton(NerimWidgetContext context, std::string title, QString icon,
                            QColor color, std::optional<std::string> helpText,
                            std::function<void()> action, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    void setHelpText(std::optional<std::string> helpText);
    // A button that changes its meaning in place (start and stop) keeps its focus.
    void setTitle(std::string title);
    void setIcon(QString icon);
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    bool isHovered() const { return fade_.isHovered(); }
    // Looks the title and help text up again (after a language change).
    void retranslate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    NerimWidgetContext context_;
    std::string titleKey_;
    QString icon_;
    NerimOverviewIconButtonStyle style_;
    std::optional<std::string> helpKey_;
    std::function<void()> action_;
    NerimHoverFade fade_;
};

} // namespace nerim
