#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <string>

#include <core/text/nerim_localization.h>

namespace nerim {

// Gives a files project a new display name. "保存" (the default button, on Return) hands the
// field's text to `save` exactly as typed and closes the sheet; "取消" (Escape) closes it and
// changes nothing. The name field has the focus as soon as the sheet shows.
// Owning thread: the GUI thread.
class NerimProjectRenameSheet : public QDialog {
public:
    using Save = std::function<void(std::string)>;

    NerimProjectRenameSheet(const NerimLocalization& localization, std::string name, Save save,
                            QWidget* parent = nullptr);

    QLineEdit& nameField() const { return *nameField_; }
    QPushButton& saveButton() const { return *saveButton_; }
    QPushButton& cancelButton() const { return *cancelButton_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Save save_;
    QLineEdit* nameField_;
    QPushButton* saveButton_;
    QPushButton* cancelButton_;
};

} // namespace nerim
