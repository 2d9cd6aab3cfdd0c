#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <optional>
#include <vector>

#include <core/hosts/nerim_host_profile.h>
#include <core/identity/nerim_key_record.h>
#include <core/text/nerim_localization.h>
#include <ui/hosts/nerim_host_form.h>
#include <ui/nerim_language_follower.h>

namespace nerim {

// The form in which the user adds a host or edits one: protocol, name, address, port, Unix user
// and key. It never touches the application model: "保存" (the default button, on Return,
// enabled only while the form can be saved) hands one profile to `onSave` and closes the sheet;
// "取消" (Escape) or closing the window ends it without output. A window-modal sheet; open it
// with open().
// Owning thread: the GUI thread.
class NerimHostEditor : public QDialog {
public:
    using OnSave = std::function<void(NerimHostProfile)>;

    NerimHostEditor(const NerimLocalization& localization, NerimLanguageFollower& language,
                    std::vector<NerimKeyRecord> keys, std::optional<NerimHostProfile> editing,
                    OnSave onSave, QWidget* parent = nullptr);

    const NerimHostForm& form() const { return form_; }

    QPushButton& protocolButton(NerimHostProtocol protocol) const {
        return protocol == NerimHostProtocol::ssh ? *sshButton_ : *nerimButton_;
    }
    QLineEdit& nameField() const { return *nameField_; }
    QLineEdit& hostField() const { return *hostField_; }
    QLineEdit& portField() const { return *portField_; }
    QLineEdit& usernameField() const { return *usernameField_; }
    // Absent (null) when there are no keys; the hint shows in its place.
    QComboBox* keyPicker() const { return keyPicker_; }
    QLabel* keyHint() const { return keyHint_; }
    QLabel& sshNote() const { return *sshNote_; }
    QPushButton& saveButton() const { return *saveButton_; }
    QPushButton& cancelButton() const { return *cancelButton_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void chooseProtocol(NerimHostProtocol protocol);
    void keyChosen(int index);
    // Puts the form's port, key and protocol on the controls.
    void showForm();
    void save();

    const NerimLocalization& localization_;
    NerimHostForm form_;
    OnSave onSave_;
    bool keyChosenOnShow_ = false;

    QLabel* title_;
    QLabel* hostSection_;
    QLabel* keySection_;
    QLabel* protocolLabel_;
    QLabel* nameLabel_;
    QLabel* hostLabel_;
    QLabel* portLabel_;
    QLabel* usernameLabel_;
    QLabel* keyLabel_ = nullptr;
    QPushButton* nerimButton_;
    QPushButton* sshButton_;
    QLineEdit* nameField_;
    QLineEdit* hostField_;
    QLineEdit* portField_;
    QLineEdit* usernameField_;
    QComboBox* keyPicker_ = nullptr;
    QLabel* keyHint_ = nullptr;
    QLabel* sshNote_;
    QPushButton* saveButton_;
    QPushButton* cancelButton_;
};

} // namespace nerim
