#pragma once

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <functional>

#include <core/text/nerim_localization.h>

namespace nerim {

struct NerimMenuActions {
    std::function<void()> reload;
    std::function<void()> quit;
};

// The window's menus: "Nerim Shell" (reload, a divider, quit) and Edit. Edit shows the focused
// view's own actions (those marked with editActionProperty; the same objects, so no key is
// bound twice), else copy, paste and select all of the focused text field, which keeps its own
// keys. The sidebar toggle is a window action without a menu of its own.
// Owning thread: the GUI thread.
class NerimAppMenus {
public:
    NerimAppMenus(QMainWindow& window, const NerimLocalization& localization,
                  NerimMenuActions actions);

    QAction& reloadAction() { return *reload_; }
    QAction& quitAction() { return *quit_; }
    QAction& sidebarToggleAction() { return *sidebar_; }
    QMenu& applicationMenu() { return *applicationMenu_; }
    QMenu& editMenu() { return *editMenu_; }

    // Looks every title up again (after a change of language).
    void retranslate();
    // Fills Edit for the widget that had the focus last; runs before Edit opens.
    void rebuildEditMenu();

private:
    QMainWindow& window_;
    const NerimLocalization& localization_;
    QMenu* applicationMenu_;
    QMenu* editMenu_;
    QAction* reload_;
    QAction* quit_;
    QAction* sidebar_;
    QPointer<QWidget> lastFocus_;
};

} // namespace nerim
