/*
 * Edits one name in a window-modal dialog and hands it, trimmed, to the confirm_ callback. The
 * constructor builds the labels and buttons without captions; setTexts fills them in and fixes the
 * height, so it belongs before the dialog is shown. Typing drives the enabled state of the confirm
 * button, and only a name with something left after trimming reaches the callback.
 */
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <ui/hosts/nerim_key_name_prompt.h>
#include <ui/nerim_text_style.h>

#include "sheet_look.h"

namespace nerim {

NerimKeyNamePrompt::NerimKeyNamePrompt(std::string name, Confirm confirm, QWidget* parent)
    : QDialog(parent), confirm_(std::move(confirm)) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(340);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 16);
    stack->setSpacing(10);
    title_ = hosts::label(nerimFont(NerimTextStyle::headline), this);
    stack->addWidget(title_);
    message_ = hosts::label(nerimFont(NerimTextStyle::callout), this);
    message_->setWordWrap(true);
    stack->addWidget(message_);
    nameField_ = new QLineEdit(hosts::qt(name), this);
    stack->addWidget(nameField_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(this);
    // Without auto-default, Cancel does not become the default button when it takes focus, so
    // Enter still goes to the confirm button.
    cancelButton_->setAutoDefault(false);
    buttons->addWidget(cancelButton_);
    confirmButton_ = new QPushButton(this);
    confirmButton_->setDefault(true);
    buttons->addWidget(confirmButton_);
    stack->addSpacing(6);
    stack->addLayout(buttons);

    auto trimmed = [this] { return nameField_->text().trimmed(); };
    auto refresh = [this, trimmed] { confirmButton_->setEnabled(!trimmed().isEmpty()); };
    // textChanged does not fire for the text given to the field's constructor, so the starting
    // state is set by hand.
    refresh();
    QObject::connect(nameField_, &QLineEdit::textChanged, this, refresh);
    QObject::connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(confirmButton_, &QPushButton::clicked, this, [this, trimmed] {
        const auto name = trimmed();
        if (name.isEmpty()) {
            return;
        }
        // The callback runs before accept(), while the dialog is still open; cancelling never
        // reaches it.
        confirm_(name.toStdString());
        accept();
    });
}

void NerimKeyNamePrompt::setTexts(const QString& title, const QString& message,
                                  const QString& placeholder, const QString& confirmText,
                                  const QString& cancelText) {
    setWindowTitle(title);
    title_->setText(title);
    message_->setText(message);
    nameField_->setPlaceholderText(placeholder);
    nameField_->setAccessibleName(placeholder);
    confirmButton_->setText(confirmText);
    cancelButton_->setText(cancelText);
    // Comes last because the size hint depends on the texts set above.
    setFixedHeight(sizeHint().height());
}

void NerimKeyNamePrompt::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    nameField_->setFocus(Qt::OtherFocusReason);
}

} // namespace nerim
