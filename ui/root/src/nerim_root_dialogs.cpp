/*
 * Opens the root view's sheets and dialogs, all window-modal and shown with open(), which returns
 * at once, so answers arrive through callbacks. Each is held by a QPointer that becomes null when
 * the closed dialog is deleted, and that pointer is what prevents a second copy. The editor, key
 * manager and settings open on request. The error alert and the deletion question instead follow
 * state, the model's error message and hostPendingDeletion_, and every refresh brings them into
 * line with it.
 */
#include <QMessageBox>
#include <QPushButton>

#include <ui/hosts/nerim_host_editor.h>
#include <ui/hosts/nerim_key_manager_view.h>
#include <ui/nerim_alert_width.h>
#include <ui/nerim_language_follower.h>
#include <ui/root/nerim_root_view.h>
#include <ui/settings/nerim_settings_view.h>

namespace nerim {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Used both when the dialog is built and when it is retranslated, so the two cannot drift apart.
constexpr const char* deletionMessageKey =
    "此操作会从 Nerim 和系统密钥环中删除该 Host 配置，不会结束远端 Shell。";

} // namespace

// editingHost_ must be set or cleared before the call, as the editor takes it at construction: a
// profile to edit, or none for a new host.
void NerimRootView::openHostEditor() {
    if (hostEditor_) {
        return;
    }
    auto* editor = new NerimHostEditor(
        context_.widgets.localization, *follower_, context_.model->keys(), editingHost_,
        [this](NerimHostProfile profile) { saveHostFromEditor(std::move(profile)); },
        this); // deleted on close
    editor->setObjectName(QStringLiteral("hostEditor"));
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setWindowModality(Qt::WindowModal);
    hostEditor_ = editor;
    // Whatever closed it, the next editor starts from the add button's empty form.
    connect(editor, &QDialog::finished, this, [this] { editingHost_.reset(); });
    editor->open();
}

void NerimRootView::showKeyManager() {
    if (keyManager_) {
        return;
    }
    auto* sheet = new NerimKeyManagerView(
        NerimKeyManagerContext{context_.model, context_.widgets.localization, *follower_,
                               context_.widgets.symbols, context_.gui, context_.blockingPool},
        this); // deleted on close
    sheet->setObjectName(QStringLiteral("keyManager"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    keyManager_ = sheet;
    sheet->open();
}

void NerimRootView::showSettings() {
    if (settings_) {
        return;
    }
    auto* sheet = new NerimSettingsView(
        NerimSettingsContext{context_.model->hostSyncStatus(), context_.widgets.localization,
                             context_.languagePreferences, *follower_,
                             context_.terminalPreferences},
        this); // deleted on close
    sheet->setObjectName(QStringLiteral("settingsSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    settings_ = sheet;
    sheet->open();
}

// Brings the alert into line with the model's message: no message closes it, a new message
// replaces the text of an open alert, and a first message opens one.
void NerimRootView::applyErrorAlert() {
    const auto& message = context_.model->errorMessage();
    if (!message) {
        if (errorAlert_) {
            // Cleared elsewhere: the alert goes without clearing again.
            errorAlert_->disconnect(this);
            errorAlert_->close();
        }
        return;
    }
    if (errorAlert_) {
        errorAlert_->setText(qt(*message));
        return;
    }
    auto* alert = new QMessageBox(this); // deleted on close
    alert->setObjectName(QStringLiteral("errorAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QStringLiteral("Nerim"));
    alert->setText(qt(*message));
    auto* ok = alert->addButton(qt(text("好")), QMessageBox::AcceptRole);
    alert->setDefaultButton(ok);
    // Escape and the title bar's close button count as this button.
    alert->setEscapeButton(ok);
    errorAlert_ = alert;
    // Any way of closing it clears the error, so the alert stays away until a new one.
    connect(alert, &QDialog::finished, this, [this] { context_.model->clearErrorMessage(); });
    alert->open();
}

// Works like applyErrorAlert, with hostPendingDeletion_ as the state: empty closes the dialog, a
// host opens it or renames the one already open.
void NerimRootView::applyDeletionDialog() {
    if (!hostPendingDeletion_) {
        if (deletion_) {
            // close() emits finished, and the handler below would take that for an answer from the
            // user. The connection therefore goes first.
            deletion_->disconnect(this);
            deletion_->close();
        }
        return;
    }
    // The name comes from the copy taken when deletion was requested, so the question can still be
    // put if the host has since left the list.
    const QString title =
        qt(context_.widgets.localization.format("删除 %@？", {hostPendingDeletion_->name}));
    if (deletion_) {
        deletion_->setWindowTitle(title);
        deletion_->setText(title);
        return;
    }
    auto* dialog = new QMessageBox(this); // deleted on close
    dialog->setObjectName(QStringLiteral("hostDeletion"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setIcon(QMessageBox::Warning);
    // The title stands in the text too: a window manager may hide a dialog's title bar.
    dialog->setWindowTitle(title);
    dialog->setText(title);
    dialog->setInformativeText(qt(text(deletionMessageKey)));
    nerimWidenAlert(*dialog);
    auto* remove = dialog->addButton(qt(text("删除 Host")), QMessageBox::DestructiveRole);
    auto* cancel = dialog->addButton(qt(text("取消")), QMessageBox::RejectRole);
    // Enter and Escape both cancel; deleting takes a deliberate choice of the other button.
    dialog->setDefaultButton(cancel);
    dialog->setEscapeButton(cancel);
    // retranslateDialogs finds the two buttons by these names, because their texts change with the
    // language.
    remove->setObjectName(QStringLiteral("deleteHost"));
    cancel->setObjectName(QStringLiteral("cancel"));
    deletion_ = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog, remove] {
        // Anything but the delete button, including Escape, drops the pending host. Were it kept,
        // the next refresh would ask the question again.
        if (dialog->clickedButton() == remove) {
            deletePendingHost();
        } else {
            hostPendingDeletion_.reset();
        }
    });
    dialog->open();
}

// Puts the new language into dialogs that are already open, without closing them. The error
// message itself is left as the model gave it.
void NerimRootView::retranslateDialogs() {
    if (errorAlert_) {
        if (auto buttons = errorAlert_->buttons(); !buttons.isEmpty()) {
            // The alert has a single button, so the first one is the right one.
            buttons.front()->setText(qt(text("好")));
        }
    }
    if (deletion_) {
        deletion_->setInformativeText(qt(text(deletionMessageKey)));
        for (auto* button : deletion_->buttons()) {
            if (button->objectName() == QLatin1String("deleteHost")) {
                button->setText(qt(text("删除 Host")));
            } else if (button->objectName() == QLatin1String("cancel")) {
                button->setText(qt(text("取消")));
            }
        }
        // The title contains the host's name, so it is made again from the pending host rather
        // than translated in place.
        applyDeletionDialog();
    }
}

} // namespace nerim
