/*
 * Runs the two dialogs that change a rule: the editor sheet and the delete confirmation. Both open
 * without blocking, so their results arrive later, through the save callback or the finished
 * signal. The rule being worked on is remembered until its dialog finishes. At most one dialog of
 * each kind is open at a time.
 */
#include <QPushButton>
#include <system_error>

#include <ui/forwarding/nerim_port_editing.h>
#include <ui/nerim_alert_width.h>

namespace nerim {

NerimPortEditing::NerimPortEditing(NerimWidgetContext context,
                                   std::shared_ptr<NerimPortForwardingModel> model, QWidget* owner)
    : QObject(owner), context_(context), model_(std::move(model)), owner_(owner) {}

NerimPortEditing::~NerimPortEditing() {
    // Sheets still open go with their owner; their closing must not reach this object.
    if (editor_) {
        editor_->disconnect(this);
    }
    if (confirmation_) {
        confirmation_->disconnect(this);
    }
}

void NerimPortEditing::edit(const NerimTCPForwardRule& rule) {
    // A second request while a sheet is open is ignored, even for another rule, so input already
    // typed isn't lost.
    if (editor_) {
        return;
    }
    editing_ = rule;
    // A rule whose id the model doesn't know is treated as new.
    const bool isExisting = model_->rule(rule.id) != nullptr;
    // The callback belongs to the editor and captures only a weak pointer, so an open sheet
    // doesn't keep the model alive; saving after the model has gone does nothing.
    std::weak_ptr<NerimPortForwardingModel> weak = model_;
    auto save = [weak](const NerimTCPForwardRule& saved) {
        if (auto model = weak.lock()) {
            model->save(saved);
        }
    };
    editor_ = new NerimPortEditor(context_.localization, rule, isExisting, std::move(save), owner_);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->setWindowModality(Qt::WindowModal);
    connect(editor_, &QDialog::finished, this, [this] { editing_.reset(); });
    editor_->open();
}

void NerimPortEditing::confirmDelete(const NerimTCPForwardRule& rule) {
    if (confirmation_) {
        return;
    }
    // Remembered as the rule the question is about, since the answer comes after this method has
    // returned.
    deleting_ = rule;
    const auto& localization = context_.localization;
    confirmation_ = new QMessageBox(owner_);
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_->setWindowModality(Qt::WindowModal);
    confirmation_->setIcon(QMessageBox::Warning);
    const auto title = QString::fromStdString(localization.text("删除端口映射？"));
    confirmation_->setWindowTitle(title);
    confirmation_->setText(title);
    confirmation_->setInformativeText(QString::fromStdString(
        localization.text("删除后将停止此映射并移除本机配置，远程服务仍会继续运行。")));
    nerimWidenAlert(*confirmation_);
    auto* remove = confirmation_->addButton(QString::fromStdString(localization.text("删除映射")),
                                            QMessageBox::DestructiveRole);
    auto* cancel = confirmation_->addButton(QString::fromStdString(localization.text("取消")),
                                            QMessageBox::RejectRole);
    // Cancel answers both Enter and Escape, so deleting takes a deliberate choice of the other
    // button.
    confirmation_->setDefaultButton(cancel);
    confirmation_->setEscapeButton(cancel);
    // The box closes itself before a button's own click handlers run, so the answer is read
    // from the closed box.
    connect(confirmation_, &QDialog::finished, this, [this, remove] {
        if (confirmation_ && confirmation_->clickedButton() == remove) {
            deleteConfirmed();
        }
        // Runs for every answer, so a cancelled question leaves no rule marked for deletion.
        deleting_.reset();
    });
    confirmation_->open();
}

void NerimPortEditing::deleteConfirmed() {
    if (!deleting_) {
        return;
    }
    // The id is copied out before the reset, which destroys the remembered rule. Clearing it ahead
    // of the deletion means a repeated call finds nothing to delete.
    const auto id = deleting_->id;
    deleting_.reset();
    try {
        model_->deleteRule(id);
    } catch (const std::system_error& failure) {
        // The defaults could not be written: the rule stays, and the user learns why.
        auto* notice =
            new QMessageBox(QMessageBox::Warning, QString(), QString::fromStdString(failure.what()),
                            QMessageBox::Ok, owner_);
        // The notice is opened without blocking and has no other owner to dispose of it once
        // closed, so it deletes itself.
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->open();
    }
}

} // namespace nerim
