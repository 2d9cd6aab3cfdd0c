#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include <core/forwarding/nerim_tcp_forward_rule.h>
#include <core/text/nerim_localization.h>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace nerim {

// The form that creates or changes a forward rule: a modal sheet of 520 by 640, opened with
// open(). Save reads the two port texts exactly (parsePortText), writes them, the trimmed
// target host, the scheme and the switches into the rule and hands it to `save`; an error it
// throws stays on the form in red until a later save replaces it. Success accepts the dialog,
// "取消" (Escape) rejects it; nothing reaches the model then. The rule's id never changes.
// Owning thread: the GUI thread.
class NerimPortEditor : public QDialog {

public:
    using Save = std::function<void(const NerimTCPForwardRule&)>;

    NerimPortEditor(const NerimLocalization& localization, NerimTCPForwardRule rule,
                    bool isExisting, Save save, QWidget* parent = nullptr);

    // The rule with what the last save wrote into it.
    const NerimTCPForwardRule& rule() const { return rule_; }
    std::optional<QString> error() const;

    QLineEdit* nameField() const { return name_; }
    QLineEdit* targetHostField() const { return targetHost_; }
    QLineEdit* targetPortField() const { return targetPort_; }
    // Shown only while the automatic switch is off.
    QLineEdit* localPortField() const { return localPort_; }
    QCheckBox* automaticSwitch() const { return automatic_; }
    QComboBox* schemePicker() const { return scheme_; }
    QCheckBox* restoreSwitch() const { return restore_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    void saveRule();

private:
    QString text(const char* key) const;
    void build(bool isExisting);
    void showLocalPort(bool automatic);

    const NerimLocalization& localization_;
    NerimTCPForwardRule rule_;
    Save save_;

    QLineEdit* name_ = nullptr;
    QLineEdit* targetHost_ = nullptr;
    QLineEdit* targetPort_ = nullptr;
    QCheckBox* automatic_ = nullptr;
    QLabel* localPortLabel_ = nullptr;
    QLineEdit* localPort_ = nullptr;
    QComboBox* scheme_ = nullptr;
    QCheckBox* restore_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QFormLayout* localForm_ = nullptr;
    bool localPortShown_ = false;
};

} // namespace nerim
