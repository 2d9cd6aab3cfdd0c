// The pane's dialogs: new folder, rename, delete, the file importer and the preview. Each opens
// with open() so that the event loop goes on.
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <ui/files/views/nerim_file_preview_dialog.h>
#include <ui/files/views/nerim_remote_files_view.h>
#include <ui/files/views/remote_name_display.h>
#include <ui/nerim_alert_width.h>
#include <ui/nerim_plain_text.h>

namespace nerim {
namespace {

// A prompt of one name field with an accepting and a cancelling button.
QDialog* makeNamePrompt(QWidget* parent, const QString& title, const QString& placeholder,
                        const QString& text, const QString& accept, const QString& cancel,
                        QLineEdit*& field) {
    auto* dialog = new QDialog(parent); // deleted on close
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title, dialog);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    // The field is handed out through the reference but belongs to the dialog. Its text is set
    // here, before the caller connects to textChanged, so the starting text raises no signal.
    field = new QLineEdit(text, dialog);
    field->setPlaceholderText(placeholder);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    auto* acceptButton = buttons->addButton(accept, QDialogButtonBox::AcceptRole);
    // Return in the name field presses this button.
    acceptButton->setDefault(true);
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    // The button box only reports which role was pressed; these connections close the dialog with
    // the matching result, on which the callers' accepted and rejected handlers depend.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->setMinimumWidth(320);
    return dialog;
}

} // namespace

// Remembers the dialog and opens it without blocking. Callers connect their own handlers first and
// call this last.
void NerimRemoteFilesView::setDialog(QDialog* dialog) {
    dialog_ = dialog;
    // A dialog that goes is forgotten by the pointer itself: a handler of its `destroyed` would
    // also run while this view's own children go, after this view's part of the object.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // Another dialog may have taken the place by the time this one finishes; its pointer must
        // stay.
        if (dialog_ == dialog) {
            dialog_.clear();
        }
    });
    dialog->open();
}

void NerimRemoteFilesView::beginNewFolder() {
    // The prompt starts with whatever newFolderName_ holds, so it is emptied before a new folder
    // is begun.
    newFolderName_.clear();
    showNewFolderAlert();
}

void NerimRemoteFilesView::showNewFolderAlert() {
    const auto& texts = context_.localization;
    auto text = [&texts](const char* key) { return QString::fromStdString(texts.text(key)); };
    QLineEdit* field = nullptr;
    auto* dialog =
        makeNamePrompt(this, text("新建文件夹"), text("名称"),
                       QString::fromStdString(newFolderName_), text("创建"), text("取消"), field);
    dialog->setObjectName(QStringLiteral("newFolderAlert"));
    // The member follows each edit, and the accepting handler reads it instead of the field, which
    // goes with the dialog.
    connect(field, &QLineEdit::textChanged, this,
            [this](const QString& typed) { newFolderName_ = typed.toStdString(); });
    connect(dialog, &QDialog::accepted, this, [this] {
        // As typed: the model ignores an empty name.
        auto name = std::exchange(newFolderName_, std::string());
        spawn([model = model_, workspace = workspace_, name = std::move(name)] {
            return model->createFolder(name, workspace);
        });
    });
    connect(dialog, &QDialog::rejected, this, [this] { newFolderName_.clear(); });
    setDialog(dialog);
}

// Keeps a copy of the file, so the prompt does not depend on the caller's object. The field starts
// with the current name, and accepting it unedited passes that same name on.
void NerimRemoteFilesView::beginRename(const NerimRemoteFile& file) {
    renameTarget_ = file;
    renameName_ = file.name();
    showRenameAlert();
}

void NerimRemoteFilesView::showRenameAlert() {
    const auto& texts = context_.localization;
    auto text = [&texts](const char* key) { return QString::fromStdString(texts.text(key)); };
    QLineEdit* field = nullptr;
    auto* dialog =
        makeNamePrompt(this, text("重命名"), text("名称"), QString::fromStdString(renameName_),
                       text("保存"), text("取消"), field);
    dialog->setObjectName(QStringLiteral("renameAlert"));
    connect(field, &QLineEdit::textChanged, this,
            [this](const QString& typed) { renameName_ = typed.toStdString(); });
    connect(dialog, &QDialog::accepted, this, [this] {
        if (!renameTarget_) {
            return;
        }
        // The target is moved out before the task starts, so a second acceptance finds none and
        // returns above.
        auto file = *std::exchange(renameTarget_, std::nullopt);
        // renameName keeps its text; the model ignores an empty name.
        spawn([model = model_, workspace = workspace_, file = std::move(file), name = renameName_] {
            return model->rename(file, name, workspace);
        });
    });
    connect(dialog, &QDialog::rejected, this, [this] { renameTarget_.reset(); });
    setDialog(dialog);
}

void NerimRemoteFilesView::beginDelete(const NerimRemoteFile& file) {
    deleteTarget_ = file;
    showDeleteConfirmation();
}

void NerimRemoteFilesView::showDeleteConfirmation() {
    const auto& texts = context_.localization;
    // The name is put in its display form for the title only; the deletion itself uses
    // deleteTarget_. With no target the title falls back to a general word.
    const auto name = deleteTarget_ ? remoteNameForDisplay(deleteTarget_->name()).toStdString()
                                    : texts.text("文件");
    const bool directory = deleteTarget_ && deleteTarget_->kind == NerimRemoteFileKind::directory;
    auto* box = new QMessageBox(this); // deleted on close
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    const auto title = QString::fromStdString(texts.format("删除 %@？", {name}));
    box->setWindowTitle(title);
    // The title contains a remote file's name, and a message box by default may take text that
    // looks like markup for rich text, so the texts are set through showPlainTexts.
    showPlainTexts(
        *box, title,
        QString::fromStdString(texts.text(directory ? "只能删除空文件夹。" : "此操作无法撤销。")));
    nerimWidenAlert(*box);
    auto* remove =
        box->addButton(QString::fromStdString(texts.text("删除")), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDelete"));
    auto* cancel =
        box->addButton(QString::fromStdString(texts.text("取消")), QMessageBox::RejectRole);
    // Return never deletes.
    box->setDefaultButton(cancel);
    // Escape and closing the window count as cancelling.
    box->setEscapeButton(cancel);
    // Only a click on the delete button with a target still set goes on to remove the file;
    // anything else drops the target.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        if (clicked != remove || !deleteTarget_) {
            deleteTarget_.reset();
            return;
        }
        auto file = *std::exchange(deleteTarget_, std::nullopt);
        spawn([model = model_, workspace = workspace_, file = std::move(file)] {
            return model->remove(file, workspace);
        });
    });
    // A message box emits buttonClicked before finished, so a confirmed file has already been
    // moved into its task here. The reset also covers a box that closes without a click.
    connect(box, &QDialog::finished, this, [this] { deleteTarget_.reset(); });
    setDialog(box);
}

void NerimRemoteFilesView::showImporter() {
    auto* importer = new QFileDialog(this); // deleted on close
    importer->setObjectName(QStringLiteral("fileImporter"));
    importer->setAttribute(Qt::WA_DeleteOnClose);
    importer->setFileMode(QFileDialog::ExistingFiles);
    importer->setOption(QFileDialog::DontUseNativeDialog, false);
    // filesSelected comes only when the choice is accepted, so cancelling uploads nothing. Several
    // files may be chosen, and they go to upload as one batch.
    connect(importer, &QFileDialog::filesSelected, this, [this](const QStringList& chosen) {
        std::vector<std::filesystem::path> files;
        for (const auto& file : chosen) {
            files.emplace_back(file.toStdString());
        }
        upload(std::move(files));
    });
    setDialog(importer);
}

// Brings the preview dialog in line with the model's URL: a dialog for another file or for no URL
// is closed, one for the same file is kept, and a missing one is opened.
void NerimRemoteFilesView::updatePreview() {
    const auto& url = model_->previewURL();
    if (preview_ && (!url || preview_->file() != *url)) {
        auto* shown = std::exchange(preview_, nullptr);
        // Must come before close(): the finished handler below would otherwise clear the model's
        // URL, which may already name the next file to show.
        shown->disconnect(this);
        shown->close();
    }
    if (!url || preview_) {
        return;
    }
    preview_ = new NerimFilePreviewDialog(context_.localization, *url, this); // deleted on close
    preview_->setAttribute(Qt::WA_DeleteOnClose);
    preview_->setObjectName(QStringLiteral("filePreview"));
    // Runs when the user closes the preview. The pointer is cleared before the model's URL, so an
    // updatePreview set off by that change finds no dialog to close again.
    connect(preview_, &QDialog::finished, this, [this] {
        preview_ = nullptr;
        model_->setPreviewURL(std::nullopt);
    });
    preview_->open();
}

} // namespace nerim
