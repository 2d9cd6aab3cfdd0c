#pragma once
// The form in which the user picks a serial device and its line settings: a modal dialog that
// keeps the workspace's port list fresh while it is shown and the chosen device inside that
// list. "连接" hands the settings to `onConnect` and closes; "取消" closes. Each dialog starts
// from the default settings.
//
// Thread: the GUI thread; the port scan is a listing of one folder, done here. The workspace
// outlives the dialog.
#include <QDialog>
#include <functional>

#include <core/serial/nerim_serial_configuration.h>
#include <ui/serial/nerim_serial_workspace.h>

class QComboBox;
class QLabel;
class QPushButton;

namespace nerim {

class NerimSerialConnectionView : public QDialog {
public:
    using OnConnect = std::function<void(const NerimSerialConfiguration&)>;

    NerimSerialConnectionView(NerimSerialWorkspace& workspace, OnConnect onConnect,
                              QWidget* parent = nullptr);

    const NerimSerialConfiguration& configuration() const { return configuration_; }

    // Rescans into the workspace and keeps the chosen device inside the list.
    void refreshPorts();
    // The chosen device, else the first port, else none; the line settings stay.
    void reconcileDevicePath();
    // Hands the settings over once, then closes.
    void connect();
    void cancel();

    // The parts, for tests and accessibility.
    QComboBox& portPicker() const { return *ports_; }
    QComboBox& baudRatePicker() const { return *baudRate_; }
    QComboBox& dataBitsPicker() const { return *dataBits_; }
    QComboBox& parityPicker() const { return *parity_; }
    QComboBox& stopBitsPicker() const { return *stopBits_; }
    QComboBox& flowControlPicker() const { return *flowControl_; }
    QPushButton& refreshButton() const { return *refresh_; }
    QPushButton& connectButton() const { return *connect_; }
    QPushButton& cancelButton() const { return *cancel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString text(std::string_view key) const;
    void fillPortPicker();
    void showConfiguration();
    void readPickers();

    NerimSerialWorkspace& workspace_;
    OnConnect onConnect_;
    NerimSerialConfiguration configuration_;
    bool shownOnce_ = false;
    bool filling_ = false;
    // Children of the dialog.
    QComboBox* ports_;
    QComboBox* baudRate_;
    QComboBox* dataBits_;
    QComboBox* parity_;
    QComboBox* stopBits_;
    QComboBox* flowControl_;
    QPushButton* refresh_;
    QPushButton* connect_;
    QPushButton* cancel_;
    NerimObservers::Subscription portsSubscription_;
};

} // namespace nerim
