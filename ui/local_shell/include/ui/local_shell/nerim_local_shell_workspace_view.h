#pragma once
// The window's local shell screen: the shared tab frame with one tab per local shell, and under
// it the selected shell's terminal or, with no shell, a placeholder offering a new one.
// Each shell's presentation host is a page of one stack, made once: choosing another tab turns
// the page and never re-parents a terminal view.
//
// Thread: the GUI thread. The workspace outlives the view.
#include <QPointer>
#include <QWidget>

#include <ui/local_shell/nerim_local_shell_workspace.h>
#include <ui/shared/nerim_empty_state_page.h>
#include <ui/shared/nerim_terminal_workspace_adapter.h>
#include <ui/shared/nerim_widget_context.h>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace nerim {

class NerimLocalShellWorkspaceView : public QWidget {
public:
    static constexpr std::string_view closeHelpKey = "结束本地进程";
    static constexpr std::string_view emptyTitleKey = "没有本地 Shell";
    static constexpr std::string_view newShellKey = "新建 Shell";

    NerimLocalShellWorkspaceView(NerimLocalShellWorkspace& workspace, NerimWidgetContext context,
                                 QWidget* parent = nullptr);
    // Lets the hosts go: they belong to their sessions.
    ~NerimLocalShellWorkspaceView() override;

    NerimTerminalWorkspaceView& frame() const { return *frame_; }
    QStackedWidget& stack() const { return *stack_; }
    QWidget& placeholder() const { return *placeholder_; }
    QPushButton& newShellButton() const { return placeholder_->actionButton(); }
    // The tab key of a session, while it is listed.
    std::optional<NerimTabKey> tabKey(const QUuid& id) const { return adapter_->key(id); }

    // Reads the texts again (after a language change).
    void retranslate();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void showSelectedPage();
    NerimEmptyStatePage* makePlaceholder();

    NerimLocalShellWorkspace& workspace_;
    NerimWidgetContext context_;
    NerimTerminalWorkspaceView* frame_;          // child
    QStackedWidget* stack_;                      // content of the frame
    NerimEmptyStatePage* placeholder_ = nullptr; // page of the stack
    std::unique_ptr<NerimTerminalWorkspaceAdapter<QUuid>> adapter_;
    NerimObservers::Subscription subscription_;
};

} // namespace nerim
