/*
 * Owns the open serial sessions and keeps the selected session's ID and the port list, signalling
 * observers after a change. Connecting appends a session and selects it; closing removes one and,
 * if it was selected, passes the selection to a neighbour. The selection is an ID looked up in the
 * list, so an ID without a session gives null.
 */
#include <algorithm>

#include <core/serial/serial_port_scan.h>
#include <ui/serial/nerim_serial_workspace.h>

namespace nerim {

NerimSerialWorkspace::NerimSerialWorkspace(NerimSerialServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), availablePorts_(scanPorts()) {}

NerimSerialWorkspace::~NerimSerialWorkspace() = default;

void NerimSerialWorkspace::setSelectedSessionID(std::optional<QUuid> id) {
    if (id == selectedSessionID_) {
        return;
    }
    selectedSessionID_ = id;
    signals_.selectedSessionID.notify();
}

NerimSerialSession* NerimSerialWorkspace::selectedSession() const {
    return selectedSessionID_ ? session(*selectedSessionID_) : nullptr;
}

NerimSerialSession* NerimSerialWorkspace::session(const QUuid& id) const {
    auto found = std::ranges::find_if(sessions_, [&](const auto& s) { return s->id() == id; });
    return found == sessions_.end() ? nullptr : found->get();
}

void NerimSerialWorkspace::setAvailablePorts(std::vector<std::string> ports) {
    if (ports == availablePorts_) {
        return;
    }
    availablePorts_ = std::move(ports);
    signals_.availablePorts.notify();
}

std::vector<std::string> NerimSerialWorkspace::scanPorts() const {
    return scanSerialPorts(services_.devRoot, services_.sysRoot);
}

NerimSerialSession& NerimSerialWorkspace::connect(const NerimSerialConfiguration& configuration) {
    sessions_.push_back(std::make_unique<NerimSerialSession>(configuration, services_));
    NerimSerialSession& session = *sessions_.back();
    // The session is in the list before its ID is selected, so observers of the selection can
    // already look it up.
    signals_.sessions.notify();
    setSelectedSessionID(session.id());
    rescanPorts();
    return session;
}

void NerimSerialWorkspace::close(NerimSerialSession& session) {
    session.disconnect();
    const QUuid id = session.id();
    auto found = std::ranges::find_if(sessions_, [&](const auto& s) { return s->id() == id; });
    if (found == sessions_.end()) {
        return;
    }
    const auto index = static_cast<std::size_t>(found - sessions_.begin());
    // The session lives until the views have let its host go.
    std::unique_ptr<NerimSerialSession> removed = std::move(*found);
    sessions_.erase(found);
    // The session that slid into the freed place takes over, or the last one if the end was
    // closed: of A, B, C, closing B selects C and closing C selects B.
    if (selectedSessionID_ == id) {
        if (index < sessions_.size()) {
            selectedSessionID_ = sessions_[index]->id();
        } else if (!sessions_.empty()) {
            selectedSessionID_ = sessions_.back()->id();
        } else {
            selectedSessionID_.reset();
        }
        // Both the list and the selection are settled before either signal, so no listener sees
        // the ID of the removed session as selected.
        signals_.sessions.notify();
        signals_.selectedSessionID.notify();
    } else {
        signals_.sessions.notify();
    }
}

} // namespace nerim
