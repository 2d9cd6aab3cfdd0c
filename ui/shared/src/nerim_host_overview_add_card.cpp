/*
 * Draws a card-sized button with a plus in a disc above a title, inside a dashed border, and runs
 * the given action on a click. The title is kept as a text key and looked up by retranslate, whose
 * result serves as button text, tooltip and accessible name. The size hints and paintEvent measure
 * with the same titleFont and the same disc and gap sizes, so what is drawn fits the space asked
 * for.
 */
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_bar_button.h>
#include <ui/shared/nerim_host_overview_add_card.h>
#include <ui/shared/nerim_overview_card_button.h>

namespace nerim {
namespace {

constexpr int discSize = 32;
constexpr int stackSpacing = 10;
constexpr int sidePadding = 16;

} // namespace

NerimHostOverviewAddCard::NerimHostOverviewAddCard(NerimWidgetContext context, std::string title,
                                                   int height, std::function<void()> action,
                                                   QWidget* parent)
    : QAbstractButton(parent), context_(context), titleKey_(std::move(title)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    setFocusPolicy(Qt::TabFocus);
    setCardHeight(height);
    retranslate();
    // An empty action is allowed; the click then does nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
}

void NerimHostOverviewAddCard::setCardHeight(int height) {
    setMinimumHeight(
        std::max(height, discSize + stackSpacing + QFontMetrics(titleFont()).height()));
    updateGeometry();
}

void NerimHostOverviewAddCard::retranslate() {
    auto title = QString::fromStdString(context_.localization.text(titleKey_));
    setText(title);
    setToolTip(title);
    setAccessibleName(title);
    update();
}

QFont NerimHostOverviewAddCard::titleFont() const {
    auto font = nerimFont(NerimTextStyle::callout, this->font());
    font.setWeight(QFont::Medium);
    return font;
}

QSize NerimHostOverviewAddCard::sizeHint() const {
    QFontMetrics metrics(titleFont());
    // The wider of disc and title sets the width, plus padding on both sides: a title of 100 gives
    // 132.
    int width = std::max(discSize, metrics.horizontalAdvance(text())) + 2 * sidePadding;
    return {width, minimumHeight()};
}

QSize NerimHostOverviewAddCard::minimumSizeHint() const {
    // The same as the hint, so a layout that respects minimum sizes doesn't cut the title.
    return sizeHint();
}

void NerimHostOverviewAddCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF frame = rect();
    // Comes first, because the translucent accent tint below has to lie over it.
    NerimOverviewCardButtonStyle::paintBackground(painter, frame, isDown());
    bool enabled = isEnabled();
    auto accent = NerimPalette::accent();
    auto foreground = enabled ? accent : nerimSecondaryColor(palette());

    painter.setPen(Qt::NoPen);
    painter.setBrush(nerimWithOpacity(accent, hovered_ && enabled ? 0.1 : 0.035));
    painter.drawRoundedRect(frame, 12, 12);

    auto font = titleFont();
    QFontMetrics metrics(font);
    qreal stackHeight = discSize + stackSpacing + metrics.height();
    // Centres disc and title as one block: in a height of 120 with a title line of 18 the block is
    // 60 high, so the disc runs from 30 to 62 and the title from 72 to 90.
    qreal top = frame.center().y() - stackHeight / 2;
    QRectF disc(frame.center().x() - discSize / 2.0, top, discSize, discSize);
    painter.setBrush(nerimWithOpacity(accent, 0.12));
    painter.drawEllipse(disc);
    paintSymbol(painter, context_.symbols, QStringLiteral("plus"), 16, foreground, disc.center());
    painter.setFont(font);
    painter.setPen(foreground);
    painter.drawText(
        QRectF(frame.left(), disc.bottom() + stackSpacing, frame.width(), metrics.height()),
        Qt::AlignHCenter | Qt::AlignVCenter, text());

    // Dash lengths count in pen widths, so at width 1 this is 5 pixels drawn and 4 left out. The
    // border is drawn last, over the fill, and its radius is 11.5 because its centre line runs
    // half a pixel inside the fill's radius of 12.
    QPen dashed(nerimWithOpacity(foreground, hovered_ ? 0.55 : 0.25), 1);
    dashed.setDashPattern({5, 4});
    dashed.setDashOffset(0);
    dashed.setCapStyle(Qt::FlatCap);
    dashed.setJoinStyle(Qt::MiterJoin);
    dashed.setMiterLimit(10);
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    // Inside the edge: the line's centre half a pixel in.
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
}

void NerimHostOverviewAddCard::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void NerimHostOverviewAddCard::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace nerim
