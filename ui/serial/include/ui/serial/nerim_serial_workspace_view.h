#pragma once
// The window's serial screen: a row of tabs, one per console, with the plus button that opens
// the connection form; under it the selected console's terminal with its error text in the
// top-right corner, or a placeholder offering the form. Each console's presentation host is a
// page of one stack, made once: choosing another tab turns the page and never re-parents a
// terminal view, so its contents stay.
//
// Thread: the GUI thread. The workspace outlives the view.
#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <ui/serial/nerim_serial_connection_view.h>
#include <ui/serial/nerim_serial_tab.h>
#include <ui/serial/nerim_serial_workspace.h>
#include <ui/shared/nerim_empty_state_page.h>
#include <ui/shared/nerim_widget_context.h>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace nerim {

class NerimBarButton;
class NerimTerminalPresentationHost;

class NerimSerialWorkspaceView : public QWidget {
public:
    static constexpr int tabRowHeight = 36;

    NerimSerialWorkspaceView(NerimSerialWorkspace& workspace, NerimWidgetContext context,
                             QWidget* parent = nullptr);
    // Lets the hosts go: they belong to their sessions.
    ~NerimSerialWorkspaceView() override;

    // Rescans the ports, then opens a new connection form (modal, through open()).
    void openConnector();

    // The parts, for tests and accessibility.
    QScrollArea& tabBar() const { return *tabBar_; }
    QWidget& tabRow() const { return *tabRow_; }
    QWidget& divider() const { return *divider_; }
    NerimBarButton& plusButton() const { return *plus_; }
    QStackedWidget& stack() const { return *stack_; }
    QWidget& placeholder() const { return *placeholder_; }
    QPushButton& chooseButton() const { return placeholder_->actionButton(); }
    QLabel& errorLabel() const { return *error_; }
    // The tab of a session while it is listed, else null.
    NerimSerialTab* tab(const QUuid& id) const { return tabs_.value(id); }
    // The open form, else null.
    NerimSerialConnectionView* connector() const { return connector_; }

    // Reads the texts again (after a language change).
    void retranslate();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NerimEmptyStatePage* makePlaceholder();
    void syncTabs();
    void showSelected();
    void placeError();
    QString text(std::string_view key) const;

    NerimSerialWorkspace& workspace_;
    NerimWidgetContext context_;
    // Children of this view or of its parts.
    QScrollArea* tabBar_;
    QWidget* tabRow_;
    NerimBarButton* plus_;
    QWidget* divider_;
    QWidget* content_;
    QStackedWidget* stack_;
    QLabel* error_;
    NerimEmptyStatePage* placeholder_ = nullptr; // page of the stack
    QHash<QUuid, NerimSerialTab*> tabs_;
    QHash<QUuid, QPointer<NerimTerminalPresentationHost>> hosts_;
    QPointer<NerimSerialConnectionView> connector_;
    NerimObservers::Subscription sessionsSubscription_;
    NerimObservers::Subscription selectionSubscription_;
    NerimObservers::Subscription errorSubscription_; // of the selected session
};

} // namespace nerim
