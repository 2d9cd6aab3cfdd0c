#pragma once

#include <QList>
#include <QWidget>

#include <ui/shared/nerim_widget_context.h>

class QMenu;

namespace nerim {

class NerimBarButton;
class NerimTerminalTabWidget;

// The 36 high top bar: the home button, the tab strip (tabs from its leading edge, clipped at
// its edges, no scrolling) and the create control at the trailing end, on the top-bar surface.
class NerimWorkspaceTopBar : public QWidget {

public:
    NerimWorkspaceTopBar(NerimSymbols& symbols, QWidget* parent);

    NerimBarButton* home() const { return home_; }
    NerimBarButton* create() const { return create_; }
    QMenu* createMenu() const { return createMenu_; }
    // The parent of the tab widgets.
    QWidget* strip() const { return strip_; }

    // Tabs in order; places them and the buttons.
    void setTabs(QList<NerimTerminalTabWidget*> tabs);
    void relayout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    NerimBarButton* home_;
    NerimBarButton* create_;
    QMenu* createMenu_;
    QWidget* strip_;
    QList<NerimTerminalTabWidget*> tabs_;
};

// A line of one logical pixel in the divider colour at 0.3.
class NerimDividerLine : public QWidget {

public:
    explicit NerimDividerLine(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace nerim
