#pragma once

#include <QAbstractButton>
#include <functional>

#include <ui/shared/nerim_terminal_workspace_view.h>

namespace nerim {

class NerimBarButton;

// What the tab widgets report to their view, by key.
struct NerimTabEvents {
    std::function<void(NerimTabKey)> clicked;
    std::function<void(NerimTabKey)> closeClicked;
    std::function<void(NerimTabKey)> claimClicked;
    std::function<void(NerimTabKey, QPoint)> menuRequested;
};

// The tooltips the view looks up once per apply and hands to every tab.
struct NerimTabTexts {
    QString close;
    QString claim;
    QString claiming;
    friend bool operator==(const NerimTabTexts&, const NerimTabTexts&) = default;
};

// One tab: a 28 high button over its label (status indicator, title elided in the middle, a
// spacer of 40 or 18), with the claim and close buttons on its trailing edge. A click on those
// buttons never selects the tab, also while the claim button is disabled.
class NerimTerminalTabWidget : public QAbstractButton {

public:
    NerimTerminalTabWidget(const NerimTerminalTab& tab, NerimSymbols& symbols,
                           const NerimTabEvents& events, QWidget* parent);

    NerimTabKey key() const { return tab_.id; }
    const NerimTerminalTab& tab() const { return tab_; }
    // Each returns whether the tab's width needs may have changed.
    bool setTab(const NerimTerminalTab& tab);
    void setSelected(bool selected);
    void setClaimAvailable(bool available);
    void setTexts(const NerimTabTexts& texts);

    // Widths in logical pixels: everything but the title, and the title's whole and least.
    int fixedWidth() const;
    int titleIdealWidth() const { return titleIdealWidth_; }
    int titleMinimumWidth() const { return titleMinimumWidth_; }
    // Sizes the tab for a title of `width` and elides the title to it.
    void setTitleWidth(int width);
    const QString& shownTitle() const { return shownTitle_; }

    QWidget* closeButton() const;
    QWidget* claimButton() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void measure();
    void placeButtons();
    void updateButtons();

    NerimTerminalTab tab_;
    NerimSymbols& symbols_;
    const NerimTabEvents& events_;
    NerimBarButton* claim_;
    NerimBarButton* close_;
    NerimTabTexts texts_;
    bool selected_ = false;
    bool claimAvailable_ = false;
    int titleIdealWidth_ = 0;
    int titleMinimumWidth_ = 0;
    int titleWidth_ = -1;
    QString shownTitle_;
};

// The indicator's colour for a status word, by exact comparison.
QColor nerimTabStatusColor(const QString& status, const QPalette& palette);

} // namespace nerim
