/*
 * Builds the form and keeps two copies of the choice in step: `configuration_`, which is what gets
 * handed over, and the pickers that show it. A user's change runs through readPickers into
 * `configuration_`; a changed port list runs the other way, through reconcileDevicePath,
 * fillPortPicker and showConfiguration. Both directions touch the same widgets, so `filling_`
 * marks the code's own changes and keeps them from being read back as the user's.
 */
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <ui/nerim_text_style.h>
#include <ui/serial/nerim_serial_connection_view.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {

namespace {

// Every case of an enumeration, shown by `label`, carrying its index in `cases`.
template <class Cases, class Label>
void fillPicker(QComboBox& picker, const Cases& cases, Label label) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        picker.addItem(label(cases[i]), static_cast<int>(i));
    }
}

// The position of a value in `cases`, which is also its picker row because fillPicker adds the
// rows in that order. A value that is not listed gives 0, so the first row is shown for it.
template <class Cases, class Value>
int indexOf(const Cases& cases, Value value) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i] == value) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

} // namespace

// The pickers are filled and set before their signals are connected, so building the form never
// runs readPickers.
NerimSerialConnectionView::NerimSerialConnectionView(NerimSerialWorkspace& workspace,
                                                     OnConnect onConnect, QWidget* parent)
    : QDialog(parent), workspace_(workspace), onConnect_(std::move(onConnect)),
      // NOLINTBEGIN(cppcoreguidelines-owning-memory): all owned by the dialog
      ports_(new QComboBox(this)), baudRate_(new QComboBox(this)), dataBits_(new QComboBox(this)),
      parity_(new QComboBox(this)), stopBits_(new QComboBox(this)),
      flowControl_(new QComboBox(this)), refresh_(new QPushButton(this)),
      connect_(new QPushButton(this)), cancel_(new QPushButton(this)) {
    setWindowTitle(text("连接串口"));
    setMinimumSize(500, 480);

    auto* device = new QGroupBox(text("设备"), this);
    auto* deviceForm = new QFormLayout(device);
    deviceForm->addRow(text("串口"), ports_);
    auto* hintRow = new QHBoxLayout();
    auto* hint = new QLabel(text("只显示 USB 串口、ACM 设备和主板串口"), device);
    hint->setFont(nerimFont(NerimTextStyle::caption));
    QPalette secondary = hint->palette();
    secondary.setColor(QPalette::WindowText, nerimSecondaryColor(palette()));
    hint->setPalette(secondary);
    hint->setWordWrap(true);
    refresh_->setText(text("刷新"));
    // Push buttons in a QDialog are auto-default: Enter would press the focused one. Turned off
    // here and on `cancel_`, so that Enter stays with `connect_`.
    refresh_->setAutoDefault(false);
    hintRow->addWidget(hint, 1);
    hintRow->addWidget(refresh_);
    deviceForm->addRow(hintRow);

    auto* line = new QGroupBox(text("线路参数"), this);
    auto* lineForm = new QFormLayout(line);
    lineForm->addRow(text("波特率"), baudRate_);
    lineForm->addRow(text("数据位"), dataBits_);
    lineForm->addRow(text("校验"), parity_);
    lineForm->addRow(text("停止位"), stopBits_);
    lineForm->addRow(text("流控"), flowControl_);

    auto* buttons = new QDialogButtonBox(this);
    cancel_->setText(text("取消"));
    connect_->setText(text("连接"));
    buttons->addButton(cancel_, QDialogButtonBox::RejectRole);
    buttons->addButton(connect_, QDialogButtonBox::AcceptRole);
    connect_->setDefault(true);
    cancel_->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(device);
    layout->addWidget(line);
    layout->addStretch(1);
    layout->addWidget(buttons);
    // NOLINTEND(cppcoreguidelines-owning-memory)

    const auto number = [](auto value) { return QString::number(rawValue(value)); };
    // For these enumerations the raw value is itself the lookup key of the localized text;
    // `number` prints it as digits.
    const auto looked = [this](auto value) { return text(rawValue(value)); };
    fillPicker(*baudRate_, allSerialBaudRates, number);
    fillPicker(*dataBits_, allSerialDataBits, number);
    fillPicker(*parity_, allSerialParities, looked);
    fillPicker(*stopBits_, allSerialStopBits, number);
    fillPicker(*flowControl_, allSerialFlowControls, looked);
    fillPortPicker();
    showConfiguration();

    for (QComboBox* picker : {ports_, baudRate_, dataBits_, parity_, stopBits_, flowControl_}) {
        // Qualified because this class's own `connect()` hides QObject::connect.
        QObject::connect(picker, &QComboBox::currentIndexChanged, this, [this] { readPickers(); });
    }
    QObject::connect(refresh_, &QPushButton::clicked, this, [this] { refreshPorts(); });
    QObject::connect(connect_, &QPushButton::clicked, this, [this] { connect(); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
    // Follows scans made elsewhere on the same workspace. Changes before the first show are
    // skipped, since showEvent scans and reconciles then anyway.
    portsSubscription_ = workspace_.changes().availablePorts.connect([this] {
        if (shownOnce_) {
            reconcileDevicePath();
        }
    });
}

QString NerimSerialConnectionView::text(std::string_view key) const {
    return QString::fromStdString(workspace_.services().localization.text(key));
}

// Only the first show scans; showing the same dialog again keeps its list and settings.
void NerimSerialConnectionView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        refreshPorts();
    }
}

void NerimSerialConnectionView::refreshPorts() {
    workspace_.rescanPorts();
    // Needed even though the subscription may already have done it: the signal is silent when the
    // scan finds the same ports. A second run changes nothing, as the device is in the list by
    // then.
    reconcileDevicePath();
}

// With "/dev/ttyUSB1" chosen and only "/dev/ttyUSB0" left, the path becomes "/dev/ttyUSB0"; with
// no ports it becomes empty, which disables `connect_`. The path is settled before the picker is
// rebuilt, because showConfiguration selects the row from it.
void NerimSerialConnectionView::reconcileDevicePath() {
    const auto& ports = workspace_.availablePorts();
    if (std::ranges::find(ports, configuration_.devicePath) == ports.end()) {
        configuration_.devicePath = ports.empty() ? std::string() : ports.front();
    }
    fillPortPicker();
    showConfiguration();
}

void NerimSerialConnectionView::connect() {
    // `onConnect_` must hold a callable: calling an empty std::function throws, and the dialog
    // would stay open.
    onConnect_(configuration_);
    accept();
}

void NerimSerialConnectionView::cancel() {
    reject();
}

// Leaves the picker on its first row, whatever was chosen, so showConfiguration has to follow to
// select the device again.
void NerimSerialConnectionView::fillPortPicker() {
    // clear() and the first addItem() change the current index. Unguarded, readPickers would run
    // on the emptied picker and overwrite the chosen path with an empty one.
    filling_ = true;
    ports_->clear();
    const auto& ports = workspace_.availablePorts();
    if (ports.empty()) {
        // The row has a text but empty data, so reading it back yields an empty path and not the
        // message.
        ports_->addItem(text("没有发现串口"), QString());
    }
    for (const auto& port : ports) {
        ports_->addItem(QString::fromStdString(port), QString::fromStdString(port));
    }
    filling_ = false;
}

void NerimSerialConnectionView::showConfiguration() {
    // Without the guard, setting the first picker would read the others while they still show old
    // rows, and overwrite settings not yet shown.
    filling_ = true;
    const int port = ports_->findData(QString::fromStdString(configuration_.devicePath));
    // findData gives -1 for a path that is not listed; row 0 is shown then.
    ports_->setCurrentIndex(std::max(port, 0));
    baudRate_->setCurrentIndex(indexOf(allSerialBaudRates, configuration_.baudRate));
    dataBits_->setCurrentIndex(indexOf(allSerialDataBits, configuration_.dataBits));
    parity_->setCurrentIndex(indexOf(allSerialParities, configuration_.parity));
    stopBits_->setCurrentIndex(indexOf(allSerialStopBits, configuration_.stopBits));
    flowControl_->setCurrentIndex(indexOf(allSerialFlowControls, configuration_.flowControl));
    filling_ = false;
    connect_->setEnabled(!configuration_.devicePath.empty());
}

// Takes over all six pickers whichever one changed, so `configuration_` matches the whole form
// after each choice.
void NerimSerialConnectionView::readPickers() {
    if (filling_) {
        return;
    }
    const auto at = [](const QComboBox& picker, const auto& cases) {
        // A picker without a current row reports -1, which would wrap to a huge index; it counts
        // as row 0.
        return cases[static_cast<std::size_t>(std::max(picker.currentIndex(), 0))];
    };
    configuration_.devicePath = ports_->currentData().toString().toStdString();
    configuration_.baudRate = at(*baudRate_, allSerialBaudRates);
    configuration_.dataBits = at(*dataBits_, allSerialDataBits);
    configuration_.parity = at(*parity_, allSerialParities);
    configuration_.stopBits = at(*stopBits_, allSerialStopBits);
    configuration_.flowControl = at(*flowControl_, allSerialFlowControls);
    connect_->setEnabled(!configuration_.devicePath.empty());
}

} // namespace nerim
