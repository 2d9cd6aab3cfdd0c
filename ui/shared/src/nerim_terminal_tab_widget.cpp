/*
 * Paints one terminal tab and looks after the two buttons on its trailing edge. New data comes in
 * through setTab, which measures the title again if a width may have changed and tells the caller
 * so; the caller then shares out the space and answers with setTitleWidth. Between the two
 * titleWidth_ is -1 and the title is not painted. Clicks and menu requests leave through the
 * events struct with the tab's id; the tab holds only a reference, so the struct must outlast its
 * use.
 */
#include "nerim_terminal_tab_widget.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include <ui/nerim_palette.h>
#include <ui/shared/nerim_bar_button.h>

namespace nerim {
namespace {

constexpr int tabHeight = 28;
// fixedWidth and paintEvent both add up these widths and must agree on them, or the title no
// longer fits the room kept for it.
constexpr int leadingPadding = 12;
constexpr int trailingPadding = 10;
constexpr int labelSpacing = 8;
constexpr int dotSize = 6;
constexpr int symbolSize = 12;
constexpr int buttonWidth = 22;
constexpr int buttonsTrailingPadding = 5;

QFont tabFont(QFont font) {
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

QColor nerimTabStatusColor(const QString& status, const QPalette& palette) {
    if (status == QLatin1String("running") || status == QLatin1String("interactive")) {
        return NerimPalette::live();
    }
    if (status == QLatin1String("busy") || status == QLatin1String("reconnecting")) {
        return NerimPalette::pending();
    }
    // Other words, an empty or differently cased one included, get the neutral colour.
    return nerimSecondaryColor(palette);
}

NerimTerminalTabWidget::NerimTerminalTabWidget(const NerimTerminalTab& tab, NerimSymbols& symbols,
                                               const NerimTabEvents& events, QWidget* parent)
    : QAbstractButton(parent), tab_(tab), symbols_(symbols), events_(events),
      // Both owned by this tab.
      claim_(
          new NerimBarButton(symbols, QStringLiteral("eye"), 10, {buttonWidth, tabHeight}, this)),
      close_(
          new NerimBarButton(symbols, QStringLiteral("xmark"), 9, {buttonWidth, tabHeight}, this)) {
    setFont(tabFont(font()));
    setFocusPolicy(Qt::NoFocus);
    // The events are called without a check, so they have to be filled in before a tab can be
    // clicked; the view does that before it makes its first tab.
    connect(this, &QAbstractButton::clicked, this, [this] { events_.clicked(tab_.id); });
    connect(close_, &QAbstractButton::clicked, this, [this] { events_.closeClicked(tab_.id); });
    connect(claim_, &QAbstractButton::clicked, this, [this] { events_.claimClicked(tab_.id); });
    // Comes after setFont, because the title is measured in the widget's own font.
    measure();
    updateButtons();
}

bool NerimTerminalTabWidget::setTab(const NerimTerminalTab& tab) {
    if (tab == tab_) {
        return false;
    }
    // Only what enters the widths counts. Swapping one icon for another changes nothing, while
    // going from no icon to one widens the indicator from 6 to 12. The buttons' visibility is left
    // out, as their room depends on readOnly alone.
    bool widthChanges = tab.title != tab_.title || tab.icon.has_value() != tab_.icon.has_value() ||
                        tab.readOnly != tab_.readOnly;
    tab_ = tab;
    if (widthChanges) {
        measure();
    }
    updateButtons();
    update();
    return widthChanges;
}

void NerimTerminalTabWidget::setSelected(bool selected) {
    if (selected_ != selected) {
        selected_ = selected;
        update();
    }
}

void NerimTerminalTabWidget::setClaimAvailable(bool available) {
    if (claimAvailable_ != available) {
        claimAvailable_ = available;
        updateButtons();
    }
}

void NerimTerminalTabWidget::setTexts(const NerimTabTexts& texts) {
    if (!(texts_ == texts)) {
        texts_ = texts;
        updateButtons();
    }
}

int NerimTerminalTabWidget::fixedWidth() const {
    int indicator = tab_.icon ? symbolSize : dotSize;
    // A plain tab with a dot comes to 12 + 6 + 8 + 8 + 18 + 10 = 62, a read-only one with an icon
    // to 90. Right of the title that leaves 36 or 58, enough for one button with its padding (27)
    // or for two (49).
    int spacer = tab_.readOnly ? 40 : 18;
    return leadingPadding + indicator + labelSpacing + labelSpacing + spacer + trailingPadding;
}

void NerimTerminalTabWidget::setTitleWidth(int width) {
    // After a measure titleWidth_ is -1, so a new title is elided afresh even when it gets the
    // same width as the old one.
    if (width == titleWidth_ && this->width() == fixedWidth() + width) {
        return;
    }
    titleWidth_ = width;
    shownTitle_ = fontMetrics().elidedText(tab_.title, Qt::ElideMiddle, width);
    resize(fixedWidth() + width, tabHeight);
    // The buttons hang from the right edge, so they are placed after the resize.
    placeButtons();
    update();
}

QWidget* NerimTerminalTabWidget::closeButton() const {
    // Visibility is asked relative to the tab, so the answer holds also while the tab itself is
    // not on screen.
    return close_->isVisibleTo(this) ? close_ : nullptr;
}

QWidget* NerimTerminalTabWidget::claimButton() const {
    return claim_->isVisibleTo(this) ? claim_ : nullptr;
}

void NerimTerminalTabWidget::measure() {
    // Advances are fractional: round up, and a pixel more, so that a whole title is never
    // elided by its own rounding.
    QFontMetricsF metrics(font());
    // An advance of 40.2 gives 41 + 1 = 42.
    titleIdealWidth_ = static_cast<int>(std::ceil(metrics.horizontalAdvance(tab_.title))) + 1;
    // The least a title can shrink to is a lone ellipsis. A title narrower than that is settled in
    // nerimTabTitleWidths, which takes the smaller of the two widths.
    titleMinimumWidth_ = static_cast<int>(std::ceil(metrics.horizontalAdvance(QChar(0x2026))));
    titleWidth_ = -1;
}

void NerimTerminalTabWidget::placeButtons() {
    // From the right edge inwards: in a tab 120 wide close sits at 93 and claim at 71. A hidden
    // button takes no room, so claim alone moves to 93.
    int x = width() - buttonsTrailingPadding;
    for (auto* button : {close_, claim_}) {
        if (!button->isHidden()) {
            x -= buttonWidth;
            button->move(x, 0);
        }
    }
}

void NerimTerminalTabWidget::updateButtons() {
    bool claimShown = tab_.readOnly && claimAvailable_;
    claim_->setVisible(claimShown);
    claim_->setSymbol(tab_.claimingInput ? QStringLiteral("hourglass") : QStringLiteral("eye"));
    // Disabled while a claim is under way, so that it cannot be asked for twice.
    claim_->setEnabled(!tab_.claimingInput);
    claim_->setToolTip(tab_.claimingInput ? texts_.claiming : texts_.claim);
    close_->setVisible(tab_.isClosable);
    close_->setToolTip(texts_.close);
    setToolTip(tab_.hoverTitle.value_or(tab_.title));
    setText(tab_.title); // the accessible name; the label is painted below
    // Last, as the positions depend on the visibility set above.
    placeButtons();
}

bool NerimTerminalTabWidget::hitButton(const QPoint& position) const {
    // The trailing buttons take their own clicks; a disabled one lets them through to here,
    // where they must not select the tab.
    for (auto* button : {claim_, close_}) {
        if (!button->isHidden() && button->geometry().contains(position)) {
            return false;
        }
    }
    return rect().contains(position);
}

void NerimTerminalTabWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (selected_) {
        paintBarHighlight(painter, rect());
    }
    auto color = nerimTabStatusColor(tab_.status, palette());
    qreal centreY = tabHeight / 2.0;
    int x = leadingPadding;
    if (tab_.icon) {
        paintSymbol(painter, symbols_, *tab_.icon, symbolSize, color,
                    {x + symbolSize / 2.0, centreY});
        x += symbolSize;
    } else {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(x, centreY - dotSize / 2.0, dotSize, dotSize));
        painter.restore();
        x += dotSize;
    }
    // The title starts at 26 after a dot and at 32 after an icon.
    x += labelSpacing;
    if (titleWidth_ < 0) {
        return;
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(x, 0, titleWidth_, tabHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     shownTitle_);
}

void NerimTerminalTabWidget::contextMenuEvent(QContextMenuEvent* event) {
    events_.menuRequested(tab_.id, event->globalPos());
    // Accepted, so that the event does not travel on to the parent.
    event->accept();
}

} // namespace nerim
