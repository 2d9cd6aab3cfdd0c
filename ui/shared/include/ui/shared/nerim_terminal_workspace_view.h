#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <ui/shared/nerim_tab_key.h>
#include <ui/shared/nerim_terminal_tab_item.h>
#include <ui/shared/nerim_widget_context.h>

class QMenu;

namespace nerim {

class NerimWorkspaceTopBar;
class NerimConnectionStatusStrip;
class NerimTerminalTabWidget;

// The leading inset of the window's top bar. Window buttons lie over the bar on macOS; no
// window chrome does here, so the inset is always 0.
inline constexpr qreal macTopBarLeadingInset = 0;

using NerimTerminalTab = NerimTerminalTabItem<NerimTabKey>;

// Everything the owner gives the frame, in key form. An empty closure is an absent member.
struct NerimTerminalWorkspaceMembers {
    QList<NerimTerminalTab> tabs;
    std::optional<NerimTabKey> selectedID;
    bool canCreate = true;
    std::string closeHelp; // text key of the close buttons' tooltip
    bool showsTabBar = true;
    std::function<void(NerimTabKey)> select;
    std::function<void(NerimTabKey)> close;
    std::function<void()> create;
    std::function<void()> home;
    bool isHomeSelected = false;
    std::function<void()> createShell;
    std::function<void()> createFiles;
    std::function<void(NerimTabKey)> claimInput;
    std::optional<QString> connectionStatusMessage; // shown verbatim
    std::function<void()> cancelConnectionStatus;
    // Fills a tab's context menu; a menu left empty is not shown.
    std::function<void(NerimTabKey, QMenu&)> tabMenu;
};

// The frame around a set of tabs: a top bar (home button, tab strip, create control), an
// optional connection-status strip, and under them the owner's content. It owns no model and
// changes nothing itself: clicks only call the owner's closures, and the drawing changes when
// the owner applies new members. Applying updates tab widgets in place by key: an unchanged
// tab is not touched, a new key adds one, a vanished key removes one.
// Texts are looked up again on every apply (so a language change shows after the next one).
// Owning thread: the GUI thread.
class NerimTerminalWorkspaceView : public QWidget {

public:
    explicit NerimTerminalWorkspaceView(NerimWidgetContext context, QWidget* parent = nullptr);
    ~NerimTerminalWorkspaceView() override;

    void apply(NerimTerminalWorkspaceMembers members);
    // Places the owner's content under the bar and the strip; the frame takes ownership and
    // deletes the content it replaces.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    qreal leadingInset() const { return macTopBarLeadingInset; }

    // The parts, for the owner's tests and accessibility.
    QWidget* topBar() const;
    QWidget* statusStrip() const;
    QWidget* homeButton() const;
    QWidget* createControl() const;
    // The tab widget of a key, or null; its close and claim buttons.
    QWidget* tabWidget(NerimTabKey key) const;
    QWidget* closeButton(NerimTabKey key) const;
    QWidget* claimButton(NerimTabKey key) const;
    QMenu* createMenu() const;
    bool isCreateHovered() const;

private:
    void applyTabs(const NerimTerminalWorkspaceMembers& members);
    void showTabMenu(NerimTabKey key, QPoint globalPosition);

    struct Parts;

    NerimWidgetContext context_;
    NerimTerminalWorkspaceMembers members_;
    std::unique_ptr<Parts> parts_;
    NerimWorkspaceTopBar* topBar_;
    QWidget* topDivider_;
    NerimConnectionStatusStrip* statusStrip_;
    QWidget* contentHost_;
    QPointer<QWidget> content_;
    QHash<NerimTabKey, NerimTerminalTabWidget*> tabWidgets_;
    QList<NerimTerminalTabWidget*> shownOrder_;
};

} // namespace nerim
