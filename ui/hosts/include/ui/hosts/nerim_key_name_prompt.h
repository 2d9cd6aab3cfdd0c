#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <string>

namespace nerim {

// A small window-modal dialog that asks for a key's name: a title, a message, the name field
// and a confirm button that stays disabled while the name, trimmed of spaces and line breaks,
// is empty. Confirming (Return) hands the trimmed name to `confirm` and closes; "取消"
// (Escape) closes with nothing. The owner sets every text, and again on a language change.
// Owning thread: the GUI thread.
class NerimKeyNamePrompt : public QDialog {
public:
    using Confirm = std::function<void(std::string)>;

    NerimKeyNamePrompt(std::string name, Confirm confirm, QWidget* parent);

    void setTexts(const QString& title, const QString& message, const QString& placeholder,
                  const QString& confirmText, const QString& cancelText);

    QLineEdit& nameField() const { return *nameField_; }
    QPushButton& confirmButton() const { return *confirmButton_; }
    QPushButton& cancelButton() const { return *cancelButton_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Confirm confirm_;
    QLabel* title_;
    QLabel* message_;
    QLineEdit* nameField_;
    QPushButton* confirmButton_;
    QPushButton* cancelButton_;
};

} // namespace nerim
