#pragma once
// The serial consoles of a window, one tab each in order of creation, the selected one, and the
// serial ports last found.
//
// Thread: the GUI thread.
#include <QObject>
#include <QUuid>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ui/serial/nerim_serial_session.h>

namespace nerim {

class NerimSerialWorkspace : public QObject {
    Q_OBJECT

public:
    // Scans the ports once.
    explicit NerimSerialWorkspace(NerimSerialServices services, QObject* parent = nullptr);
    ~NerimSerialWorkspace() override;
    NerimSerialWorkspace(const NerimSerialWorkspace&) = delete;
    NerimSerialWorkspace& operator=(const NerimSerialWorkspace&) = delete;

    const NerimSerialServices& services() const { return services_; }
    const std::vector<std::unique_ptr<NerimSerialSession>>& sessions() const { return sessions_; }
    const std::optional<QUuid>& selectedSessionID() const { return selectedSessionID_; }
    void setSelectedSessionID(std::optional<QUuid> id);
    // The session whose id is selected, or null.
    NerimSerialSession* selectedSession() const;
    NerimSerialSession* session(const QUuid& id) const;

    const std::vector<std::string>& availablePorts() const { return availablePorts_; }
    // The availablePorts signal follows only a real change.
    void setAvailablePorts(std::vector<std::string> ports);
    // The serial devices of this machine now (a listing of one folder, on the calling thread).
    std::vector<std::string> scanPorts() const;
    // availablePorts := scanPorts().
    void rescanPorts() { setAvailablePorts(scanPorts()); }

    // Makes a session (which starts opening the device), appends it, selects it, and rescans.
    NerimSerialSession& connect(const NerimSerialConfiguration& configuration);
    // Disconnects the session and removes it; a selection of it moves to the session now at
    // its place, else the last, else none.
    void close(NerimSerialSession& session);

    // Each tells its observers after its field changed.
    struct Signals {
        NerimChangeSignal sessions, selectedSessionID, availablePorts;
    };
    Signals& changes() { return signals_; }

private:
    NerimSerialServices services_;
    std::vector<std::unique_ptr<NerimSerialSession>> sessions_;
    std::optional<QUuid> selectedSessionID_;
    std::vector<std::string> availablePorts_;
    Signals signals_;
};

} // namespace nerim
