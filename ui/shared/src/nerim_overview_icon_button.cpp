/*
 * A fixed 28 by 28 button that paints a tinted symbol over a rounded fill of the same colour.
 * Title and help are kept as localization keys; retranslate looks them up for the accessible name
 * and the tooltip, so the texts stay as they are until it runs again. Enter and leave steer the
 * hover fade, and its progress scales the fill when the button paints.
 */
#include <QEnterEvent>
#include <QPainter>

#include <ui/shared/nerim_bar_button.h>
#include <ui/shared/nerim_overview_icon_button.h>

namespace nerim {

QColor NerimOverviewIconButtonStyle::fill(bool enabled, bool pressed, qreal hover) const {
    if (!enabled) {
        return Qt::transparent;
    }
    // Pressed has a fixed opacity whatever the hover; otherwise the fill follows the fade, 0.07 at
    // half progress and nothing at 0.
    return nerimWithOpacity(color, pressed ? 0.25 : 0.14 * hover);
}

QColor NerimOverviewIconButtonStyle::symbol(bool enabled) const {
    return nerimWithOpacity(color, enabled ? 1.0 : 0.4);
}

NerimOverviewIconButton::NerimOverviewIconButton(NerimWidgetContext context, std::string title,
                                                 QString icon, QColor color,
                                                 std::optional<std::string> helpText,
                                                 std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), context_(context), titleKey_(std::move(title)),
      icon_(std::move(icon)), style_{color}, helpKey_(std::move(helpText)),
      action_(std::move(action)), fade_(*this) {
    setFixedSize(28, 28);
    setFocusPolicy(Qt::TabFocus);
    retranslate();
    // The action is read at the click, so a replaced one takes effect without a new connection,
    // and an empty one does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A copy: the action may replace itself.
        if (auto action = action_) {
            action();
        }
    });
}

void NerimOverviewIconButton::setTitle(std::string title) {
    titleKey_ = std::move(title);
    retranslate();
}

void NerimOverviewIconButton::setIcon(QString icon) {
    if (icon_ != icon) {
        icon_ = std::move(icon);
        update();
    }
}

void NerimOverviewIconButton::setColor(const QColor& color) {
    if (style_.color != color) {
        style_.color = color;
        update();
    }
}

void NerimOverviewIconButton::setHelpText(std::optional<std::string> helpText) {
    helpKey_ = std::move(helpText);
    retranslate();
}

void NerimOverviewIconButton::retranslate() {
    const auto& localization = context_.localization;
    auto title = QString::fromStdString(localization.text(titleKey_));
    setAccessibleName(title);
    // Without a help text the tooltip falls back to the title, which the button does not paint
    // anywhere.
    setToolTip(helpKey_ ? QString::fromStdString(localization.text(*helpKey_)) : title);
}

void NerimOverviewIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool enabled = isEnabled();
    painter.setPen(Qt::NoPen);
    painter.setBrush(style_.fill(enabled, isDown(), fade_.progress()));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    // The symbol follows the font, as a glyph would.
    paintSymbol(painter, context_.symbols, icon_, QFontInfo(font()).pixelSize(),
                style_.symbol(enabled), QRectF(rect()).center());
}

void NerimOverviewIconButton::enterEvent(QEnterEvent* event) {
    // The fade moves whatever the enabled state; fill keeps it invisible while the button is
    // disabled.
    fade_.setHovered(true);
    QAbstractButton::enterEvent(event);
}

void NerimOverviewIconButton::leaveEvent(QEvent* event) {
    fade_.setHovered(false);
    QAbstractButton::leaveEvent(event);
}

} // namespace nerim
