#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <core/client/nerim_session_summaries.h>
#include <core/streaming/terminal_attaching.h>
#include <ui/model/nerim_observers.h>

namespace nerim {

// What a shell session and its workspace ask of the tab's terminal bridge (the presentation's
// NerimTerminalBridge implements it). Owning executor: the main executor.
class NerimShellSessionTerminal {
public:
    virtual ~NerimShellSessionTerminal() = default;
    // Binds a new attachment; `reattaching` replays the attachment's history after a reset.
    virtual void attach(std::shared_ptr<NerimTerminalAttaching> attachment, bool reattaching) = 0;
    // Writes one status line (NerimStatusLine) as remote output, only while the current
    // attachment is fed as a byte stream.
    virtual void writeStatusLine(const std::string& text, bool error) = 0;
    // The terminal is gone for good: nothing more is reported of its attachment, and the view
    // drops what is typed into it until the next attach.
    virtual void endSession() = 0;
};

// The directory part of a title of the form user@host:directory, else the title itself.
std::string terminalDirectoryTitle(const std::string& title);

// One terminal tab of a host workspace: the terminal it shows, the attachment streaming it, its
// titles, status word and input state. The bridge's reports arrive through the apply…
// functions; the three callbacks reach the workspace (they hold it weakly).
// Owning executor: the workspace's main executor.
class NerimShellSession : public std::enable_shared_from_this<NerimShellSession> {
public:
    using ReconnectRequested =
        std::function<void(std::shared_ptr<NerimShellSession> session, std::exception_ptr error)>;
    using LeaseStateChanged = std::function<void()>;
    using ReadOnlyInputAttempted = std::function<void(std::string title)>;

    struct Callbacks {
        ReconnectRequested reconnectRequested;
        LeaseStateChanged leaseStateChanged;
        ReadOnlyInputAttempted readOnlyInputAttempted;
    };

    NerimShellSession(NerimTerminalSummary terminal,
                      std::shared_ptr<NerimTerminalAttaching> attachment, bool readOnly,
                      Callbacks callbacks = {});

    // Published state; observers are told before each change.
    NerimObservers& observers() { return observers_; }
    const std::string& id() const { return id_; }
    const NerimTerminalSummary& terminal() const { return terminal_; }
    const std::shared_ptr<NerimTerminalAttaching>& attachment() const { return attachment_; }
    const std::optional<std::string>& customName() const { return customName_; }
    const std::string& programTitle() const { return programTitle_; }
    const std::optional<std::string>& directoryTitle() const { return directoryTitle_; }
    bool interactive() const { return interactive_; }
    const std::string& status() const { return status_; }
    bool readOnly() const { return readOnly_; }
    bool claimingInput() const { return claimingInput_; }
    bool reportsInteractiveState() const { return reportsInteractiveState_; }
    // The bridge once made (by the presentation, on the tab's first use); none before.
    const std::shared_ptr<NerimShellSessionTerminal>& bridgeStorage() const { return bridge_; }
    // Makes the session's terminal bridge with `make` on first use and keeps it for the
    // session's life; later calls return that one. The presentation supplies `make`, since a
    // bridge owns a view.
    using BridgeMaker = std::function<std::shared_ptr<NerimShellSessionTerminal>(
        const std::shared_ptr<NerimShellSession>& session)>;
    const std::shared_ptr<NerimShellSessionTerminal>& bridge(const BridgeMaker& make);

    // customName, else directoryTitle, else the terminal's name.
    std::string displayTitle() const;

    void setAttachment(std::shared_ptr<NerimTerminalAttaching> attachment) {
        attachment_ = std::move(attachment);
    }
    void setCustomName(std::optional<std::string> name);
    void setInteractive(bool interactive);
    void setStatus(std::string status);
    void setReadOnly(bool readOnly);
    void setClaimingInput(bool claiming);
    void setBridgeStorage(std::shared_ptr<NerimShellSessionTerminal> bridge) {
        bridge_ = std::move(bridge);
    }
    void notifyLeaseStateChanged() const;

    // The bridge's reports.
    void applyStatus(std::string status);
    void applyTitle(const std::string& title);
    void applyInteractive(bool interactive);
    void applyLease(bool readOnly);
    void reportReadOnlyInput();
    void requestReconnect(std::exception_ptr error);

private:
    NerimObservers observers_;
    const std::string id_;
    const NerimTerminalSummary terminal_;
    std::shared_ptr<NerimTerminalAttaching> attachment_;
    std::optional<std::string> customName_;
    std::string programTitle_;
    std::optional<std::string> directoryTitle_;
    bool interactive_ = true;
    std::string status_;
    bool readOnly_ = false;
    bool claimingInput_ = false;
    const bool reportsInteractiveState_ = false;
    const Callbacks callbacks_;
    std::shared_ptr<NerimShellSessionTerminal> bridge_;
};

} // namespace nerim
