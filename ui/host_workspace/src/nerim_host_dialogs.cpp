/*
 * Fills the context menus of the workspace view's tabs and keeps the view's dialogs in step with
 * its state. Each pass of applyDialogs() compares a piece of state with the dialog that shows it:
 * state without a dialog opens one, and a dialog without state is closed. When the user closes a
 * dialog, its finished handler clears the state, so the next pass does not open it again. When the
 * state goes first, the view disconnects itself from the dialog before closing it, so that handler
 * does not run.
 */
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <ui/host_workspace/nerim_host_workspace_view.h>
#include <ui/nerim_alert_width.h>
#include <ui/nerim_plain_text.h>
#include <ui/workspace/nerim_host_trust_presenter.h>
#include <ui/workspace/nerim_project_rename_sheet.h>

#include "host_workspace_look.h"

namespace nerim {

// --- Tab context menus ---

void NerimHostWorkspaceView::tabMenu(const TabID& tab, QMenu& menu) {
    const QColor secondary = secondaryForeground();
    auto& symbols = context_.widgets.symbols;
    switch (tab.kind()) {
    case TabID::Kind::terminal:
        terminalTabMenu(tab.terminalID(), menu);
        return;
    case TabID::Kind::project:
        // A project that is no longer listed gets no rename entry, but its tab can still be closed
        // through the fallthrough below.
        for (const auto& project : workspace_->remoteProjects()) {
            if (project.id == tab.uuid()) {
                QAction* rename =
                    menu.addAction(symbols.icon("pencil", secondary, 14), qtext("重命名项目"));
                // The handler holds a copy of the project: it runs after this loop, when the
                // reference into the project list may no longer hold.
                QObject::connect(rename, &QAction::triggered, this,
                                 [this, project] { beginProjectRename(project); });
                break;
            }
        }
        [[fallthrough]];
    case TabID::Kind::forwarding: {
        QAction* close = menu.addAction(symbols.icon("xmark", secondary, 14), qtext("关闭标签"));
        QObject::connect(close, &QAction::triggered, this, [this, tab] { closeTab(tab); });
        return;
    }
    case TabID::Kind::home:
        return;
    }
}

void NerimHostWorkspaceView::terminalTabMenu(const std::string& terminalID, QMenu& menu) {
    const auto terminal = visibleTerminal(terminalID);
    // The menu stays as it was handed in when the ID matches no visible terminal.
    if (!terminal) {
        return;
    }
    const QColor secondary = secondaryForeground();
    auto& symbols = context_.widgets.symbols;
    // Used for both the SSH entry and the Nerim entry that ends the process. The work given to
    // spawn() holds its own copies of workspace_ and the terminal, so its body does not reach back
    // into the view.
    auto terminate = [this, terminal = *terminal] {
        // Without a confirmation: the overview's trash asks, the tab's menu does not.
        spawn(
            [workspace = workspace_, terminal] { return workspace->terminateTerminal(terminal); });
    };
    // An SSH shell gets this single entry; renaming, releasing the input and detaching are offered
    // on Nerim hosts only.
    if (!isNerimHost()) {
        QAction* close =
            menu.addAction(symbols.icon("stop.circle", secondary, 14), qtext("关闭 SSH Shell"));
        QObject::connect(close, &QAction::triggered, this, terminate);
        return;
    }
    QAction* rename = menu.addAction(symbols.icon("pencil", secondary, 14), qtext("编辑名称"));
    QObject::connect(rename, &QAction::triggered, this,
                     [this, terminal = *terminal] { beginTerminalRename(terminal); });
    menu.addSeparator();
    const auto session = workspace_->sessionForTerminal(terminalID);
    // Input can be given up only by a session that is attached, is not read-only and has a lease
    // version other than 0. The order matters: session and attachment are each tested before they
    // are dereferenced.
    if (session && !session->readOnly() && session->attachment() &&
        session->attachment()->inputLeaseVersion() != 0) {
        QAction* release = menu.addAction(symbols.icon("eye", secondary, 14), qtext("放弃输入权"));
        QObject::connect(release, &QAction::triggered, this, [this, session] {
            spawn([workspace = workspace_, session] { return workspace->releaseInput(session); });
        });
    }
    QAction* detach = menu.addAction(
        symbols.icon("rectangle.portrait.and.arrow.right", secondary, 14), qtext("只分离客户端"));
    QObject::connect(detach, &QAction::triggered, this, [this, terminal = *terminal] {
        spawn([workspace = workspace_, terminal] { return workspace->detachTerminal(terminal); });
    });
    menu.addSeparator();
    QAction* end =
        menu.addAction(symbols.icon("stop.circle", secondary, 14), qtext("结束远端进程"));
    QObject::connect(end, &QAction::triggered, this, terminate);
}

// --- Dialogs ---
// Each is window-modal and opened with open(); it lives while its state is present, and every
// way of closing it clears that state.

void NerimHostWorkspaceView::applyDialogs() {
    // Can run on every state change: a dialog whose state still stands is left open, and only the
    // error alert has its text refreshed. The presenter is handed the current trust request on
    // each pass.
    trustPresenter_->present(workspace_->hostTrustRequest());
    showErrorAlert();
    showDirectoryPicker();
    showRenameDialog();
    showProjectRenameSheet();
    showConfirmation();
}

void NerimHostWorkspaceView::showErrorAlert() {
    // Two texts share one alert. When both are set, the warning supplies the title and the text.
    const auto& warning = workspace_->readOnlyInputWarning();
    const auto& error = workspace_->errorMessage();
    if (!warning && !error) {
        if (errorAlert_) {
            // close() emits finished, and the handler below would clear the workspace's texts from
            // inside this pass, so the connection is cut first. deleteLater() also covers a close
            // that the dialog does not accept; a repeated call has no further effect.
            errorAlert_->disconnect(this);
            errorAlert_->close();
            errorAlert_->deleteLater();
        }
        return;
    }
    if (!errorAlert_) {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): deleted when closed
        errorAlert_ = new QMessageBox(this);
        errorAlert_->setAttribute(Qt::WA_DeleteOnClose);
        errorAlert_->setWindowModality(Qt::WindowModal);
        errorAlert_->setIcon(QMessageBox::Warning);
        errorAlert_->addButton(qtext("知道了"), QMessageBox::AcceptRole);
        // "知道了" and every other dismissal clear both texts.
        QObject::connect(errorAlert_, &QDialog::finished, this, [this] {
            workspace_->clearErrorMessage();
            workspace_->clearReadOnlyInputWarning();
        });
        errorAlert_->open();
    }
    // Runs for an alert that is already open too, so a newer text replaces the old one in place
    // instead of opening a second alert.
    const QString title = qtext(warning ? "只读 Shell" : "连接错误");
    errorAlert_->setWindowTitle(title);
    showPlainTexts(*errorAlert_, title, QString::fromStdString(warning ? *warning : *error));
    nerimWidenAlert(*errorAlert_);
}

void NerimHostWorkspaceView::showRenameDialog() {
    if (!renameTarget_) {
        if (renameDialog_) {
            // Disconnected before close() so that finished does not reset renameTarget_ from
            // within this pass.
            renameDialog_->disconnect(this);
            renameDialog_->close();
            renameDialog_->deleteLater();
        }
        return;
    }
    // The open dialog is not refilled, because that would overwrite what the user is typing.
    if (renameDialog_) {
        return;
    }
    // NOLINTBEGIN(cppcoreguidelines-owning-memory): the dialog owns its parts, deleted on close
    renameDialog_ = new QDialog(this);
    renameDialog_->setAttribute(Qt::WA_DeleteOnClose);
    renameDialog_->setWindowModality(Qt::WindowModal);
    renameDialog_->setWindowTitle(qtext("编辑 Shell 名称"));
    auto* layout = new QVBoxLayout(renameDialog_);
    auto* heading = new QLabel(qtext("编辑 Shell 名称"), renameDialog_);
    heading->setFont(nerimFont(NerimTextStyle::headline));
    layout->addWidget(heading);
    auto* message = new QLabel(qtext("自定义名称会保存在服务端；清空后恢复显示程序上报的标题。"),
                               renameDialog_);
    message->setWordWrap(true);
    layout->addWidget(message);
    renameField_ = new QLineEdit(renameDialog_);
    renameField_->setPlaceholderText(qtext("留空以使用程序标题"));
    // Filled before textChanged is connected, so the initial text is not written back into
    // renameName_.
    renameField_->setText(QString::fromStdString(renameName_));
    renameField_->setMinimumWidth(320);
    // renameName_ follows each edit, which lets the save handler read the name without going
    // through the field.
    QObject::connect(renameField_, &QLineEdit::textChanged, this,
                     [this](const QString& text) { renameName_ = text.toStdString(); });
    layout->addWidget(renameField_);
    auto* buttons = new QDialogButtonBox(renameDialog_);
    QPushButton* save = buttons->addButton(qtext("保存"), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    buttons->addButton(qtext("取消"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // NOLINTEND(cppcoreguidelines-owning-memory)
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // The target is taken out of the state before spawn(), so one save sends one rename: a
        // second accepted signal would find renameTarget_ empty. The task gets copies of target
        // and name, since both members can change while it runs.
        if (renameTarget_) {
            // The name as typed; the workspace trims it, and an empty one drops the custom name.
            auto target = *renameTarget_;
            renameTarget_.reset();
            spawn([workspace = workspace_, target, name = renameName_] {
                return workspace->renameTerminal(target, name);
            });
        }
        renameDialog_->accept();
    });
    // Cancel only closes the dialog; the finished handler on the next line does the clearing for
    // it.
    QObject::connect(buttons, &QDialogButtonBox::rejected, renameDialog_, &QDialog::reject);
    // Reached by saving, cancelling and closing the window alike. After a save the target is
    // already empty and the reset changes nothing.
    QObject::connect(renameDialog_, &QDialog::finished, this, [this] { renameTarget_.reset(); });
    renameDialog_->open();
    renameField_->setFocus();
}

void NerimHostWorkspaceView::showConfirmation() {
    // The other dialogs test only whether their state is present; this one also compares which
    // action is shown, since one pending action can replace another. If the box asks about ending
    // a shell and the pending action becomes the removal of a project, the old box is closed and a
    // new one is built in the same pass.
    if (confirmation_ && shownConfirmation_ != pendingOverviewAction_) {
        confirmation_->disconnect(this);
        confirmation_->close();
        confirmation_->deleteLater();
        // deleteLater() leaves the object alive until control returns to the event loop. Without
        // clearing the pointer here, the test below would take the old box for a current one and
        // return without opening the new one.
        confirmation_.clear();
    }
    // Recorded even when nothing is pending, so the next pass compares against what this one left
    // on screen.
    shownConfirmation_ = pendingOverviewAction_;
    if (!pendingOverviewAction_ || confirmation_) {
        return;
    }
    // Copied, because the click handler below runs after this function has returned and
    // pendingOverviewAction_ may have changed by then.
    const OverviewAction action = *pendingOverviewAction_;
    const bool terminate = action.kind == OverviewAction::Kind::terminateTerminal;
    const auto& localization = context_.widgets.localization;
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): deleted when closed
    confirmation_ = new QMessageBox(this);
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_->setWindowModality(Qt::WindowModal);
    const QString title = qtext(terminate ? "结束 Shell？" : "删除 Files？");
    confirmation_->setWindowTitle(title);
    showPlainTexts(
        *confirmation_, title,
        QString::fromStdString(localization.format(
            terminate ? "将结束远端 Shell“%@”，此操作无法撤销。" : "将关闭并移除 Files 项目“%@”。",
            {action.name})));
    nerimWidenAlert(*confirmation_);
    QPushButton* destructive = confirmation_->addButton(
        qtext(terminate ? "结束 Shell" : "删除 Files"), QMessageBox::DestructiveRole);
    QPushButton* cancel = confirmation_->addButton(qtext("取消"), QMessageBox::RejectRole);
    // Both Return and Escape lead to cancelling, so ending a shell or removing a project takes a
    // deliberate choice of the other button.
    confirmation_->setDefaultButton(cancel);
    confirmation_->setEscapeButton(cancel);
    // Uses its own copy of the action, so the ID passed on does not depend on whether the finished
    // handler has already dismissed the pending action.
    QObject::connect(destructive, &QPushButton::clicked, this, [this, action, terminate] {
        if (terminate) {
            confirmTerminalTermination(action.terminalID);
        } else {
            confirmProjectRemoval(action.projectID);
        }
    });
    QObject::connect(confirmation_, &QDialog::finished, this, [this] {
        // Cancel and every other dismissal.
        if (pendingOverviewAction_) {
            dismissOverviewAction();
        }
    });
    confirmation_->open();
}

void NerimHostWorkspaceView::showProjectRenameSheet() {
    if (!projectRenameTarget_) {
        if (projectRenameSheet_) {
            // As with the other dialogs, the view stops listening before it closes the sheet
            // itself.
            projectRenameSheet_->disconnect(this);
            projectRenameSheet_->close();
            projectRenameSheet_->deleteLater();
        }
        return;
    }
    if (projectRenameSheet_) {
        return;
    }
    // Copied for the rename callback, which holds the ID and the workspace but neither the view
    // nor projectRenameTarget_; the latter is reset when the sheet finishes.
    const UUID projectID = projectRenameTarget_->id;
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): deleted when closed
    projectRenameSheet_ = new NerimProjectRenameSheet(
        context_.widgets.localization, projectRenameTarget_->displayName,
        [workspace = workspace_, projectID](std::string name) {
            workspace->renameRemoteProject(projectID, name);
        },
        this);
    projectRenameSheet_->setAttribute(Qt::WA_DeleteOnClose);
    projectRenameSheet_->setWindowModality(Qt::WindowModal);
    QObject::connect(projectRenameSheet_, &QDialog::finished, this,
                     [this] { projectRenameTarget_.reset(); });
    projectRenameSheet_->open();
}

void NerimHostWorkspaceView::showDirectoryPicker() {
    if (!showingDirectoryPicker_) {
        if (directoryPicker_) {
            directoryPicker_->disconnect(this);
            directoryPicker_->close();
            directoryPicker_->deleteLater();
        }
        return;
    }
    if (directoryPicker_) {
        return;
    }
    // The flag has to be taken back by hand here, because without a dialog there is no finished
    // signal to do it.
    if (!context_.pages.directoryPicker) {
        // No picker in this build: there is no sheet to show.
        showingDirectoryPicker_ = false;
        return;
    }
    // release() ends the factory's ownership, and WA_DeleteOnClose takes over the deletion. The
    // callback holds a QPointer, so a folder picked after the view is gone is dropped instead of
    // reaching a destroyed object.
    directoryPicker_ = context_.pages
                           .directoryPicker(
                               workspace_,
                               [view = QPointer<NerimHostWorkspaceView>(this)](std::string path,
                                                                               std::string name) {
                                   if (view) {
                                       view->openPickedFolder(path, name);
                                   }
                               },
                               this)
                           .release();
    directoryPicker_->setAttribute(Qt::WA_DeleteOnClose);
    directoryPicker_->setWindowModality(Qt::WindowModal);
    // Picking a folder and cancelling both end here; opening the folder itself is left to the
    // callback above.
    QObject::connect(directoryPicker_, &QDialog::finished, this,
                     [this] { showingDirectoryPicker_ = false; });
    directoryPicker_->open();
}

} // namespace nerim
