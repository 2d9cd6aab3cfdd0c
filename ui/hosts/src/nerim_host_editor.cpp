/*
 * Builds the sheet, copies each edit into form_, and writes form_ back to the controls when a rule
 * has changed it. Typing goes from a field to form_ and then to the enabled state of the save
 * button; a protocol change passes through the form's rules and returns to the screen by
 * showForm(). Signals are connected after the controls have their first values, so building the
 * sheet changes nothing in form_. The first show picks a default key, and save() turns form_ into
 * a profile, calls onSave_ and accepts the dialog.
 */
#include <QButtonGroup>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include <ui/hosts/nerim_host_editor.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_label_column.h>
#include <ui/shared/nerim_widget_context.h>

#include "sheet_look.h"

namespace nerim {

using hosts::qt;

namespace {

// The focus ring is two pixels of the text colour, so that it shows on either segment.
QString segmentStyle(const QPalette& palette, const char* side) {
    // The focused border is one pixel wider and its padding one pixel smaller: 1 + 4 and 2 + 3
    // both give 5 pixels vertically, 1 + 16 and 2 + 15 both give 17 horizontally, so the segment
    // keeps its size when focus arrives. `side` picks the rounded corners, which leaves the inner
    // edges square.
    const auto accent = NerimPalette::accent();
    return QStringLiteral(
               "QPushButton { border: 1px solid %2; border-top-%3-radius: 5px; "
               "border-bottom-%3-radius: 5px; padding: 4px 16px; background: transparent; }"
               "QPushButton:checked { background: %1; border-color: %1; color: white; }"
               "QPushButton:focus { border: 2px solid %4; padding: 3px 15px; }")
        .arg(accent.name(), nerimDividerColor(palette).name(QColor::HexArgb), QLatin1String(side),
             palette.color(QPalette::WindowText).name());
}

} // namespace

NerimHostEditor::NerimHostEditor(const NerimLocalization& localization,
                                 NerimLanguageFollower& language, std::vector<NerimKeyRecord> keys,
                                 std::optional<NerimHostProfile> editing, OnSave onSave,
                                 QWidget* parent)
    : QDialog(parent), localization_(localization),
      form_(NerimHostForm::make(std::move(keys), editing)), onSave_(std::move(onSave)) {
    setWindowModality(Qt::WindowModal);
    setMinimumSize(480, 390);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 20, 24, 20);
    stack->setSpacing(12);

    title_ = hosts::label(nerimFont(NerimTextStyle::headline), this);
    stack->addWidget(title_);

    const auto secondary = nerimSecondaryColor(palette());
    hostSection_ = hosts::sectionHeader(this);
    stack->addWidget(hostSection_);
    auto* hostRows = new QFormLayout();
    hostRows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    hostRows->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto* protocols = new QHBoxLayout();
    protocols->setSpacing(0);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (auto protocol : allHostProtocols) {
        // The display names are the same in every language.
        auto* button = new QPushButton(qt(std::string(displayName(protocol))), this);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setChecked(protocol == form_.connectionProtocol);
        group->addButton(button);
        protocols->addWidget(button);
        // Switching segments toggles two buttons, the old one off and the new one on; the `on`
        // test lets just the new one act.
        QObject::connect(button, &QPushButton::toggled, this, [this, protocol](bool on) {
            if (on) {
                chooseProtocol(protocol);
            }
        });
        (protocol == NerimHostProtocol::ssh ? sshButton_ : nerimButton_) = button;
    }
    protocols->addStretch(1);
    // Two segments of one control: the chosen one filled with the accent colour.
    nerimButton_->setStyleSheet(segmentStyle(palette(), "left"));
    sshButton_->setStyleSheet(segmentStyle(palette(), "right"));
    protocolLabel_ = new QLabel(this);
    protocolLabel_->setBuddy(nerimButton_);
    hostRows->addRow(protocolLabel_, protocols);

    auto addField = [&](QLabel*& label, QLineEdit*& field, const std::string& text,
                        std::string NerimHostForm::*member) {
        field = new QLineEdit(qt(text), this);
        label = new QLabel(this);
        label->setBuddy(field);
        hostRows->addRow(label, field);
        // This connection outlives the call of addField, so it captures `this` and the member
        // pointer by value, not the local references. It uses saveButton_, which is created
        // further down; that holds because no field's text changes before the button exists.
        QObject::connect(field, &QLineEdit::textChanged, this, [this, member](const QString& now) {
            form_.*member = now.toStdString();
            saveButton_->setEnabled(form_.canSave());
        });
    };
    addField(nameLabel_, nameField_, form_.name, &NerimHostForm::name);
    addField(hostLabel_, hostField_, form_.host, &NerimHostForm::host);
    addField(portLabel_, portField_, form_.port, &NerimHostForm::port);
    addField(usernameLabel_, usernameField_, form_.username, &NerimHostForm::username);
    stack->addLayout(hostRows);

    keySection_ = hosts::sectionHeader(this);
    stack->addWidget(keySection_);
    if (form_.keys.empty()) {
        keyHint_ = hosts::label(nerimFont(NerimTextStyle::body), this);
        keyHint_->setWordWrap(true);
        hosts::tint(*keyHint_, secondary);
        stack->addWidget(keyHint_);
    } else {
        auto* keyRows = new QFormLayout();
        keyRows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        keyPicker_ = new QComboBox(this);
        // Item 0 stands for no key, and retranslate() gives it its text; the key at position i of
        // form_.keys is therefore item i + 1. keyChosen() and showForm() both depend on this
        // offset.
        keyPicker_->addItem(QString());
        for (const auto& key : form_.keys) {
            keyPicker_->addItem(qt(key.name)); // names are shown as they are
        }
        keyLabel_ = new QLabel(this);
        keyLabel_->setBuddy(keyPicker_);
        keyRows->addRow(keyLabel_, keyPicker_);
        stack->addLayout(keyRows);
        // Connected after the items are in: adding the first item to an empty combo box selects
        // it, and keyChosen(0) would then clear the key of a host being edited and use saveButton_
        // before it is set.
        QObject::connect(keyPicker_, &QComboBox::currentIndexChanged, this,
                         [this](int index) { keyChosen(index); });
    }
    sshNote_ = hosts::label(nerimFont(NerimTextStyle::caption), this);
    sshNote_->setWordWrap(true);
    hosts::tint(*sshNote_, secondary);
    stack->addWidget(sshNote_);
    stack->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(this);
    cancelButton_->setAutoDefault(false);
    buttons->addWidget(cancelButton_);
    saveButton_ = new QPushButton(this);
    saveButton_->setDefault(true);
    buttons->addWidget(saveButton_);
    stack->addLayout(buttons);
    QObject::connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(saveButton_, &QPushButton::clicked, this, [this] { save(); });

    retranslate();
    showForm();
    language.follow(*this, [this] { retranslate(); });
}

void NerimHostEditor::retranslate() {
    const auto& l10n = localization_;
    const auto heading = qt(l10n.text(form_.editing ? "编辑 Host" : "添加 Host"));
    setWindowTitle(heading);
    title_->setText(heading);
    hostSection_->setText(qt(l10n.text("主机")));
    keySection_->setText(qt(l10n.text("身份密钥")));
    protocolLabel_->setText(qt(l10n.text("协议")));
    nameLabel_->setText(qt(l10n.text("名称，例如 Home Server")));
    hostLabel_->setText(qt(l10n.text("IP 或域名")));
    portLabel_->setText(qt(l10n.text("端口")));
    usernameLabel_->setText(qt(l10n.text("Unix 用户")));
    if (keyPicker_) {
        keyLabel_->setText(qt(l10n.text("Key")));
        keyPicker_->setItemText(0, qt(l10n.text("请选择")));
    }
    if (keyHint_) {
        keyHint_->setText(qt(l10n.text("请先在密钥管理中生成或导入一把 Ed25519 或 RSA Key。")));
    }
    // Kept whole: the scan of text keys reads each key as one literal.
    // clang-format off
    sshNote_->setText(qt(l10n.text("SSH 支持 Ed25519 与 RSA SHA-512 公钥认证；首次连接会保存主机密钥，后续若密钥变化将拒绝连接。")));
    // clang-format on
    cancelButton_->setText(qt(l10n.text("取消")));
    saveButton_->setText(qt(l10n.text("保存")));
    nerimAlignLabelColumn(
        {protocolLabel_, nameLabel_, hostLabel_, portLabel_, usernameLabel_, keyLabel_});
}

void NerimHostEditor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window can receive several show events; the flag limits the default key and the focus
    // change to the first, so a later one does not pull the focus out of the field in use.
    if (!keyChosenOnShow_) {
        keyChosenOnShow_ = true;
        form_.chooseDefaultKey();
        showForm();
        nameField_->setFocus(Qt::OtherFocusReason);
    }
}

void NerimHostEditor::chooseProtocol(NerimHostProtocol protocol) {
    // This also ends the round trip from showForm(): if its setChecked() emits toggled, the
    // protocol already equals the form's and nothing runs twice.
    if (protocol == form_.connectionProtocol) {
        return;
    }
    // The old protocol is kept because protocolChanged() compares the port with its default: an
    // untouched "4433" moves to the SSH default, while a typed "8022" stays.
    const auto previous = form_.connectionProtocol;
    form_.connectionProtocol = protocol;
    form_.protocolChanged(previous, protocol);
    showForm();
}

void NerimHostEditor::keyChosen(int index) {
    if (index < 0) {
        return; // a stored key that is not in the list shows no option
    }
    form_.keyID =
        index == 0 ? std::nullopt : std::optional<UUID>(form_.keys[std::size_t(index - 1)].id);
    saveButton_->setEnabled(form_.canSave());
}

void NerimHostEditor::showForm() {
    // setText() would move the cursor to the end and drop the undo history, so an equal text is
    // left alone. When the text does differ, textChanged writes the same port back to form_.port.
    if (portField_->text().toStdString() != form_.port) {
        portField_->setText(qt(form_.port));
    }
    if (keyPicker_) {
        // No key gives 0, the key at position 1 gives 2, and a key missing from the list gives -1,
        // which leaves the box blank while form_.keyID keeps its value.
        int index = 0;
        if (form_.keyID) {
            const auto found =
                std::find_if(form_.keys.begin(), form_.keys.end(),
                             [this](const NerimKeyRecord& key) { return key.id == *form_.keyID; });
            index = found == form_.keys.end() ? -1 : int(found - form_.keys.begin()) + 1;
        }
        // The index is being copied from form_, so it must not come back through keyChosen() as if
        // the user had chosen it.
        const QSignalBlocker quiet(keyPicker_);
        keyPicker_->setCurrentIndex(index);
    }
    protocolButton(form_.connectionProtocol).setChecked(true);
    sshNote_->setVisible(form_.connectionProtocol == NerimHostProtocol::ssh);
    saveButton_->setEnabled(form_.canSave());
}

void NerimHostEditor::save() {
    // profile() checks the port and the key but not an empty host or user; canSave() covers those
    // by keeping the button disabled.
    const auto profile = form_.profile();
    if (!profile) {
        return;
    }
    onSave_(*profile);
    accept();
}

} // namespace nerim
