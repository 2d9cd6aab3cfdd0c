#pragma once
// One serial console: its configuration, the terminal view that shows the device's output and
// takes the user's keys, the connection to the device, and what its tab and the error text
// show (title, status, error message). It connects once, at construction; after "error" or
// "closed" it stays until its tab is closed.
//
// Thread: the GUI thread. The connection's events reach it through one batched delivery.
#include <QObject>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

#include <core/serial/nerim_serial_configuration.h>
#include <core/serial/nerim_serial_connection.h>
#include <ui/model/nerim_change_signal.h>
#include <ui/model/nerim_observers.h>
#include <ui/presentation/nerim_native_terminal_view.h>
#include <ui/presentation/nerim_terminal_presentation_host.h>
#include <ui/serial/nerim_serial_event_delivery.h>
#include <ui/serial/nerim_serial_services.h>

namespace nerim {

class NerimSerialSession : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view connecting = "connecting";
    static constexpr std::string_view connected = "connected";
    static constexpr std::string_view error = "error";
    static constexpr std::string_view closed = "closed";

    // Starts opening the device at once.
    NerimSerialSession(NerimSerialConfiguration configuration, const NerimSerialServices& services,
                       QObject* parent = nullptr);
    ~NerimSerialSession() override;
    NerimSerialSession(const NerimSerialSession&) = delete;
    NerimSerialSession& operator=(const NerimSerialSession&) = delete;

    const QUuid& id() const { return id_; }
    const NerimSerialConfiguration& configuration() const { return configuration_; }
    NerimNativeTerminalView& terminalView() const { return *view_; }
    // The host made by `presentationHost`, or null before.
    NerimTerminalPresentationHost* storedPresentationHost() const { return host_.get(); }
    // The host around the view, made once and then reused. The session owns it; a parent
    // widget must let it go before the session ends.
    NerimTerminalPresentationHost& presentationHost();

    const QString& title() const { return title_; }
    // "connecting", "connected", "error" or "closed".
    const QString& status() const { return status_; }
    // The last failure's text; never cleared.
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool hasConnection() const { return connection_ != nullptr; }

    // Ends the connection without a notice; later keys are dropped. Status "closed".
    void disconnect();
    // Bytes for the device, as typed in the view; dropped once disconnected.
    void send(std::span<const std::uint8_t> bytes);

    // How many queued calls carried events to the GUI thread so far.
    std::uint64_t eventDeliveries() const { return delivery_.deliveries(); }
    // How many events the connection reported so far.
    std::uint64_t connectionEvents() const { return delivery_.eventsAppended(); }

    // Each tells its observers after its field changed.
    struct Signals {
        NerimChangeSignal title, status, errorMessage;
    };
    Signals& changes() { return signals_; }

private:
    class ViewDelegate;

    void handle(NerimSerialConnectionEvent event);
    void writeNotice(const std::string& text, bool isError);
    void setStatus(std::string_view status);
    void setTerminalTitle(const std::string& title);
    void applyPreferences();

    const QUuid id_;
    const NerimSerialConfiguration configuration_;
    const NerimSerialServices services_;
    std::unique_ptr<NerimNativeTerminalView> ownedView_; // until the host takes it
    NerimNativeTerminalView* view_;
    std::unique_ptr<NerimTerminalPresentationHost> host_;
    std::shared_ptr<ViewDelegate> viewDelegate_;
    QString title_;
    QString status_;
    std::optional<QString> errorMessage_;
    NerimSerialEventDelivery delivery_;
    std::shared_ptr<NerimSerialConnection> connection_;
    NerimObservers::Subscription preferencesSubscription_;
    Signals signals_;
};

} // namespace nerim
