/*
 * Holds the state of one terminal tab: its titles, status, input lease and whether it is
 * interactive. Changes arrive through the setters and the apply methods, which announce them to
 * the observers before altering a field. Requests go the other way, through optional callbacks
 * that are skipped when unset. Calls that hand out the session itself use shared_from_this, so it
 * must be owned by a shared_ptr.
 */
#include <ui/model/nerim_shell_session.h>

namespace nerim {

// Takes the part after the first colon if an '@' stands before it: "user@host:~/src" gives
// "~/src". "make: done" and "user@host:" come back unchanged, and callers read an unchanged title
// as having no directory.
std::string terminalDirectoryTitle(const std::string& title) {
    const auto colon = title.find(':');
    if (colon == std::string::npos || colon + 1 == title.size()) {
        return title;
    }
    if (title.substr(0, colon).find('@') == std::string::npos) {
        return title;
    }
    return title.substr(colon + 1);
}

// Members are initialised in the order the class declares them, so id_ must come before terminal_,
// which moves the parameter away, and the fields copied from terminal_ must come after it.
NerimShellSession::NerimShellSession(NerimTerminalSummary terminal,
                                     std::shared_ptr<NerimTerminalAttaching> attachment,
                                     bool readOnly, Callbacks callbacks)
    : id_(terminal.id), terminal_(std::move(terminal)), attachment_(std::move(attachment)),
      customName_(terminal_.customName), programTitle_(terminal_.name),
      interactive_(terminal_.interactive), status_(terminal_.status), readOnly_(readOnly),
      reportsInteractiveState_(terminal_.reportsInteractiveState),
      callbacks_(std::move(callbacks)) {
    auto directory = terminalDirectoryTitle(terminal_.name);
    if (directory != terminal_.name) {
        directoryTitle_ = std::move(directory);
    }
}

std::string NerimShellSession::displayTitle() const {
    if (customName_) {
        return *customName_;
    }
    if (directoryTitle_) {
        return *directoryTitle_;
    }
    return terminal_.name;
}

void NerimShellSession::setCustomName(std::optional<std::string> name) {
    observers_.willChange();
    customName_ = std::move(name);
}
void NerimShellSession::setInteractive(bool interactive) {
    observers_.willChange();
    interactive_ = interactive;
}
void NerimShellSession::setStatus(std::string status) {
    observers_.willChange();
    status_ = std::move(status);
}
void NerimShellSession::setReadOnly(bool readOnly) {
    observers_.willChange();
    readOnly_ = readOnly;
}
void NerimShellSession::setClaimingInput(bool claiming) {
    observers_.willChange();
    claimingInput_ = claiming;
}

const std::shared_ptr<NerimShellSessionTerminal>&
NerimShellSession::bridge(const BridgeMaker& make) {
    // Built on first use and then reused; a maker that returns null is asked again next time.
    if (!bridge_) {
        bridge_ = make(shared_from_this());
    }
    return bridge_;
}

void NerimShellSession::notifyLeaseStateChanged() const {
    if (callbacks_.leaseStateChanged) {
        callbacks_.leaseStateChanged();
    }
}

void NerimShellSession::applyStatus(std::string status) {
    setStatus(std::move(status));
}

// For hosts that do not report interactivity, it is inferred from the title. "user@host:~/src"
// sets it to true; a following "vim" sets it to false but keeps "~/src" as directory title. A
// plain title before any directory was seen changes nothing there.
void NerimShellSession::applyTitle(const std::string& title) {
    observers_.willChange();
    programTitle_ = title;
    auto directory = terminalDirectoryTitle(title);
    if (directory != title) {
        directoryTitle_ = std::move(directory);
        if (!reportsInteractiveState_) {
            interactive_ = true;
        }
    } else if (!reportsInteractiveState_ && directoryTitle_) {
        interactive_ = false;
    }
}

void NerimShellSession::applyInteractive(bool interactive) {
    setInteractive(interactive);
}

void NerimShellSession::applyLease(bool readOnly) {
    observers_.willChange();
    readOnly_ = readOnly;
    claimingInput_ = false;
    // Called last, so the callback sees the new lease with the claim already ended.
    notifyLeaseStateChanged();
}

void NerimShellSession::reportReadOnlyInput() {
    if (callbacks_.readOnlyInputAttempted) {
        callbacks_.readOnlyInputAttempted(displayTitle());
    }
}

void NerimShellSession::requestReconnect(std::exception_ptr error) {
    if (callbacks_.reconnectRequested) {
        callbacks_.reconnectRequested(shared_from_this(), std::move(error));
    }
}

} // namespace nerim
