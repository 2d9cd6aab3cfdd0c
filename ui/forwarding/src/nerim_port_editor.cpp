/*
 * Shows a modal form for one port mapping and turns its fields back into a rule on save. The
 * constructor takes over the rule and a save callback, and build() fills the widgets from that
 * rule. From then on the widgets hold the user's input, until saveRule() checks the ports, writes
 * the fields into rule_ and passes it to the callback. The dialog is accepted only if the callback
 * returns; an exception derived from std::exception keeps it open with the message shown.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include <ui/forwarding/model/nerim_port_text.h>
#include <ui/forwarding/nerim_port_editor.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_widget_context.h>

#include "forwarding_look.h"

namespace nerim {
namespace {

// The picker's options: the label key and the scheme it stands for (empty: none).
struct SchemeOption {
    const char* label;
    const char* scheme;
};
// The first entry is also the fallback for a rule whose scheme matches no entry, so the order
// matters.
constexpr SchemeOption schemeOptions[] = {
    {"不作为网页打开", ""},
    {"HTTP", "http"},
    {"HTTPS", "https"},
};

QString trimmedHost(const QString& host) {
    // Leading and trailing white space and line breaks, as the user may paste them.
    return host.trimmed();
}

void useSecondaryText(QLabel& label) {
    useTextColor(label, nerimSecondaryColor(label.palette()));
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(nerimFont(NerimTextStyle::caption));
    label->setWordWrap(true);
    useSecondaryText(*label);
    return label;
}

QString rgba(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

// Rounded fields and switch boxes that stand out from the sheet in either look; the style's
// own frames vanish on the dark palette.
QString fieldStyle(const QPalette& palette) {
    // Border and fill are thin tints of the text colour, so they follow the palette: dark tints on
    // a light sheet, light ones on a dark sheet.
    const auto text = palette.color(QPalette::WindowText);
    const auto border = rgba(nerimWithOpacity(text, 0.22));
    const auto fill = rgba(nerimWithOpacity(text, 0.05));
    const auto accent = rgba(NerimPalette::accent());
    return QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 6px; padding: 4px 7px;"
                          " background: %2; }"
                          "QLineEdit:focus { border-color: %3; }"
                          "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid %1;"
                          " border-radius: 4px; background: %2; }"
                          "QCheckBox::indicator:checked { background: %3; border-color: %3; }"
                          "QCheckBox:focus { color: %3; }")
        .arg(border, fill, accent);
}

} // namespace

// rule_ and save_ are set before build() runs, as build() reads rule_. isExisting changes only
// wording: the title and the hint below the boxes.
NerimPortEditor::NerimPortEditor(const NerimLocalization& localization, NerimTCPForwardRule rule,
                                 bool isExisting, Save save, QWidget* parent)
    : QDialog(parent), localization_(localization), rule_(std::move(rule)), save_(std::move(save)) {
    setModal(true);
    setFixedSize(520, 640);
    build(isExisting);
}

QString NerimPortEditor::text(const char* key) const {
    return QString::fromStdString(localization_.text(key));
}

void NerimPortEditor::build(bool isExisting) {
    const auto title = text(isExisting ? "编辑映射" : "添加映射");
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(10);

    auto* heading = new QLabel(title, this);
    heading->setFont([] {
        auto font = nerimFont(NerimTextStyle::title2);
        font.setBold(true);
        return font;
    }());
    column->addWidget(heading);
    auto* subtitle = new QLabel(text("配置保存在这台电脑，仅用于当前主机。"), this);
    useSecondaryText(*subtitle);
    column->addWidget(subtitle);

    // The label names the field for screen readers and shows as a placeholder while the field is
    // empty. The dialog is only the first parent; adding the field to a form moves it into that
    // form's box.
    auto field = [this](const QString& label) {
        auto* edit = new QLineEdit(this);
        edit->setAccessibleName(label);
        edit->setPlaceholderText(label);
        return edit;
    };

    auto* nameBox = new QGroupBox(this);
    auto* nameForm = new QFormLayout(nameBox);
    name_ = field(text("名称（可选）"));
    name_->setText(QString::fromStdString(rule_.name));
    nameForm->addRow(text("名称（可选）"), name_);
    column->addWidget(nameBox);

    auto* remoteBox = new QGroupBox(text("远程服务"), this);
    auto* remoteForm = new QFormLayout(remoteBox);
    targetHost_ = field(text("远程目标地址"));
    targetHost_->setText(QString::fromStdString(rule_.targetHost));
    remoteForm->addRow(text("远程目标地址"), targetHost_);
    targetPort_ = field(text("远程目标端口"));
    targetPort_->setText(QString::number(rule_.targetPort));
    remoteForm->addRow(text("远程目标端口"), targetPort_);
    remoteForm->addRow(
        captionLabel(text("填写服务在远程主机上的地址；127.0.0.1 指远程主机自身。"), remoteBox));
    column->addWidget(remoteBox);

    auto* localBox = new QGroupBox(text("本机访问"), this);
    localForm_ = new QFormLayout(localBox);
    automatic_ = new QCheckBox(text("自动选择本地端口"), localBox);
    automatic_->setAccessibleName(automatic_->text());
    // A rule without a stored local port is one whose port is chosen automatically, so the switch
    // starts on for it.
    automatic_->setChecked(!rule_.localPort.has_value());
    localForm_->addRow(automatic_);
    scheme_ = new QComboBox(localBox);
    scheme_->setAccessibleName(text("网页打开方式"));
    for (const auto& option : schemeOptions) {
        scheme_->addItem(text(option.label), QString::fromLatin1(option.scheme));
    }
    // findData() gives -1 for a scheme that is not in the list, such as "ftp"; max() turns that
    // into index 0, the first option.
    const auto current = QString::fromStdString(rule_.webScheme.value_or(""));
    scheme_->setCurrentIndex(std::max(0, scheme_->findData(current)));
    localForm_->addRow(text("网页打开方式"), scheme_);
    restore_ = new QCheckBox(text("连接此主机后自动启动"), localBox);
    restore_->setAccessibleName(restore_->text());
    restore_->setChecked(rule_.restoreOnConnect);
    localForm_->addRow(restore_);
    column->addWidget(localBox);

    // The fixed port's field exists only while the switch is off; its text is kept meanwhile.
    localPortLabel_ = new QLabel(text("固定本地端口"), localBox);
    localPort_ = field(text("固定本地端口"));
    // While the switch is on, no form row holds this field, so no layout would move it into the
    // box.
    localPort_->setParent(localBox);
    // Without a fixed port the field suggests the target's: a rule for remote port 3000 offers
    // 3000 once the switch is turned off.
    localPort_->setText(QString::number(rule_.localPort.value_or(rule_.targetPort)));
    localPortLabel_->hide();
    localPort_->hide();
    showLocalPort(automatic_->isChecked());
    // The port field was created after the picker, so Tab would reach it too late without these
    // two calls.
    setTabOrder(automatic_, localPort_);
    setTabOrder(localPort_, scheme_);
    connect(automatic_, &QCheckBox::toggled, this, [this](bool on) { showLocalPort(on); });

    column->addWidget(
        captionLabel(text(isExisting ? "修改正在运行的映射会重新建立监听，已有连接会断开。"
                                     : "保存后，在主机首页点击“启动”即可访问远程服务。"),
                     this));
    error_ = new QLabel(this);
    error_->setWordWrap(true);
    // Lets the user select and copy the message, which may be the text of a failed save.
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    useTextColor(*error_, forwardingRedColor());
    error_->hide();
    column->addWidget(error_);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(text("取消"), this);
    saveButton_ = new QPushButton(text("保存"), this);
    // Enter then triggers the default button, Save, even while Cancel has the focus.
    cancelButton_->setAutoDefault(false);
    saveButton_->setDefault(true);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(saveButton_);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton_, &QPushButton::clicked, this, [this] { saveRule(); });
    column->addLayout(buttons);
    setStyleSheet(fieldStyle(palette()));
}

// Moves the port row into or out of the form. The switch is row 0, so the port goes in at row 1
// and pushes the picker from row 1 to row 2; taking it out moves the picker back.
void NerimPortEditor::showLocalPort(bool automatic) {
    // The row right after the switch.
    constexpr int row = 1;
    // A call that matches the present state must stop here: a second takeRow(1) would take out the
    // picker's row instead.
    if (automatic == !localPortShown_) {
        return;
    }
    localPortShown_ = !automatic;
    if (automatic) {
        // The row's layout items are ours once taken (the widgets stay with their box).
        const auto taken = localForm_->takeRow(row);
        const std::unique_ptr<QLayoutItem> labelItem(taken.labelItem);
        const std::unique_ptr<QLayoutItem> fieldItem(taken.fieldItem);
        // takeRow() neither deletes nor hides the widgets. Left visible, they would stay at their
        // last place, over the rows that move up.
        localPortLabel_->hide();
        localPort_->hide();
        return;
    }
    localForm_->insertRow(row, localPortLabel_, localPort_);
    localPortLabel_->show();
    localPort_->show();
}

std::optional<QString> NerimPortEditor::error() const {
    // isHidden() tells whether the label itself was hidden, so the answer is right even when the
    // dialog is not on screen; isVisible() would be false then.
    if (error_->isHidden()) {
        return std::nullopt;
    }
    return error_->text();
}

void NerimPortEditor::saveRule() {
    const auto portMessage = text("端口必须为 1–65535");
    auto showError = [this](const QString& message) {
        error_->setText(message);
        error_->show();
    };
    // Both ports are checked before rule_ is changed, so a rejected port leaves the rule as it
    // was.
    const auto target = acceptablePort(targetPort_->text().toStdString());
    if (!target) {
        showError(portMessage);
        return;
    }
    std::optional<std::uint16_t> local;
    // With the switch on, local stays empty and the hidden field is not read, so bad text left in
    // it cannot block saving.
    if (!automatic_->isChecked()) {
        local = acceptablePort(localPort_->text().toStdString());
        if (!local) {
            showError(portMessage);
            return;
        }
    }
    // The rule's id is not written here, so an edited rule keeps its identity. Only the host is
    // trimmed; the name is stored as typed.
    rule_.name = name_->text().toStdString();
    rule_.targetHost = trimmedHost(targetHost_->text()).toStdString();
    rule_.targetPort = *target;
    rule_.localPort = local;
    const auto scheme = scheme_->currentData().toString();
    rule_.webScheme = scheme.isEmpty() ? std::nullopt : std::optional(scheme.toStdString());
    rule_.restoreOnConnect = restore_->isChecked();
    // When the callback throws, rule_ already holds the new values. That does no harm to a retry,
    // which writes all these fields again from the widgets.
    try {
        save_(rule_);
    } catch (const std::exception& failure) {
        showError(QString::fromStdString(failure.what()));
        return;
    }
    accept();
}

} // namespace nerim
