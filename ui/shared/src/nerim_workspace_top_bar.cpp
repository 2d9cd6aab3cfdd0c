/*
 * Places the home button, the tab strip and the create button by hand on a bar of fixed height.
 * relayout gathers the width needs of the tabs, has nerimTabTitleWidths share out the strip, then
 * sizes and moves the tabs from left to right. It runs on a resize and from setTabs; whoever shows
 * or hides the home button has to call it, as nothing here watches for that.
 */
#include "nerim_workspace_top_bar.h"

#include <QMenu>
#include <QPainter>
#include <vector>

#include <ui/nerim_palette.h>
#include <ui/shared/nerim_bar_button.h>
#include <ui/shared/nerim_terminal_workspace_view.h>

#include "nerim_tab_strip_layout.h"
#include "nerim_terminal_tab_widget.h"

namespace nerim {
namespace {

constexpr int barHeight = 36;
constexpr int controlSize = 28;
constexpr int barSpacing = 6;
constexpr int edgePadding = 12;

} // namespace

NerimWorkspaceTopBar::NerimWorkspaceTopBar(NerimSymbols& symbols, QWidget* parent)
    : QWidget(parent),
      // All owned by the bar.
      home_(new NerimBarButton(symbols, QStringLiteral("house"), 12, {controlSize, controlSize},
                               this)),
      create_(new NerimBarButton(symbols, QStringLiteral("plus"), 12, {controlSize, controlSize},
                                 this)),
      createMenu_(new QMenu(this)), strip_(new QWidget(this)) {
    setFixedHeight(barHeight);
    // The bar's surface is a fixed near-black whatever the application's palette, so what lies
    // on it takes the dark palette's colours.
    setPalette(nerimDarkPalette());
    create_->setHoverHighlights(true);
    // A press opens an attached menu at once; without a menu the button clicks as usual.
    create_->setPopupMode(QToolButton::InstantPopup);
}

void NerimWorkspaceTopBar::setTabs(QList<NerimTerminalTabWidget*> tabs) {
    // The list only borrows the tabs, so a tab that goes away must be dropped through a new call
    // before it is deleted.
    tabs_ = std::move(tabs);
    relayout();
}

void NerimWorkspaceTopBar::relayout() {
    int x = static_cast<int>(macTopBarLeadingInset);
    // isHidden looks at the button's own flag, so the placing is right also before the bar is on
    // screen.
    if (!home_->isHidden()) {
        x += edgePadding;
        home_->move(x, (barHeight - controlSize) / 2);
        x += controlSize + barSpacing;
    } else {
        x += edgePadding;
    }
    int createX = width() - edgePadding - controlSize;
    create_->move(createX, (barHeight - controlSize) / 2);
    // In a bar 600 wide create starts at 560 and the strip ends at 554. When the bar is too narrow
    // the width stops at 0 instead of going negative.
    int stripWidth = std::max(0, createX - barSpacing - x);
    strip_->setGeometry(x, 0, stripWidth, barHeight);

    std::vector<NerimTabWidthNeed> needs;
    needs.reserve(static_cast<std::size_t>(tabs_.size()));
    for (auto* tab : tabs_) {
        needs.push_back({tab->fixedWidth(), tab->titleIdealWidth(), tab->titleMinimumWidth()});
    }
    auto widths = nerimTabTitleWidths(needs, stripWidth, barSpacing);
    int tabX = 0;
    for (qsizetype i = 0; i < tabs_.size(); ++i) {
        auto* tab = tabs_[i];
        // Sizes the tab, so it has to come before its height and width are read below.
        tab->setTitleWidth(widths[static_cast<std::size_t>(i)]);
        tab->move(tabX, (barHeight - tab->height()) / 2);
        tabX += tab->width() + barSpacing;
    }
}

void NerimWorkspaceTopBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), NerimPalette::panelBackground());
}

void NerimWorkspaceTopBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

NerimDividerLine::NerimDividerLine(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void NerimDividerLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The divider colour is already the text colour at a tenth, so the line ends up at 0.03 of the
    // text's alpha.
    painter.fillRect(rect(), nerimWithOpacity(nerimDividerColor(palette()), 0.3));
}

} // namespace nerim
