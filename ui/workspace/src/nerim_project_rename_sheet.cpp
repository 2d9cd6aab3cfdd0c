/*
 * Shows a window-modal dialog for editing a project's name and hands the result to a callback. The
 * constructor builds the controls and wires both buttons; Save passes the field's text to the
 * callback, then accepts, while Cancel rejects without calling it. Each time the dialog is shown,
 * focus moves to the name field.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <ui/nerim_text_style.h>
#include <ui/workspace/nerim_project_rename_sheet.h>

namespace nerim {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

NerimProjectRenameSheet::NerimProjectRenameSheet(const NerimLocalization& localization,
                                                 std::string name, Save save, QWidget* parent)
    : QDialog(parent), save_(std::move(save)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(qt(localization.text("重命名项目")));
    setFixedWidth(360);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(20);

    auto* title = new QLabel(qt(localization.text("重命名项目")), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(nerimFont(NerimTextStyle::headline));
    stack->addWidget(title);

    nameField_ = new QLineEdit(qt(name), this);
    nameField_->setPlaceholderText(qt(localization.text("留空以使用文件夹名称")));
    stack->addWidget(nameField_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(qt(localization.text("取消")), this);
    // Push buttons in a QDialog are auto-default; turning that off keeps Return on Save even while
    // Cancel has focus.
    cancelButton_->setAutoDefault(false);
    buttons->addWidget(cancelButton_);
    saveButton_ = new QPushButton(qt(localization.text("保存")), this);
    saveButton_->setDefault(true);
    buttons->addWidget(saveButton_);
    stack->addLayout(buttons);

    QObject::connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(saveButton_, &QPushButton::clicked, this, [this] {
        // The text goes out untrimmed, and an empty field arrives as an empty string.
        save_(nameField_->text().toStdString());
        accept();
    });
    // The size hint counts the finished layout, so this must follow the last addition to it.
    setFixedHeight(sizeHint().height());
}

void NerimProjectRenameSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    nameField_->setFocus(Qt::OtherFocusReason);
}

} // namespace nerim
