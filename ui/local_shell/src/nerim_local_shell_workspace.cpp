/*
 * Keeps the open local shell sessions in order and tracks which one is selected. Each session
 * shares its index with a subscription that forwards its changes to the workspace's own observers,
 * so the two vectors must grow and shrink together. Opening a session selects it, and closing the
 * selected one picks a neighbour. Opening, closing and selecting tell the observers last, so these
 * can read the new state straight back.
 */
#include <algorithm>

#include <ui/local_shell/nerim_local_shell_workspace.h>

namespace nerim {

NerimLocalShellWorkspace::NerimLocalShellWorkspace(NerimLocalShellSettings settings)
    : settings_(std::move(settings)) {}

NerimLocalShellWorkspace::~NerimLocalShellWorkspace() {
    // Subscriptions go first: their callbacks capture this workspace and must not fire while the
    // sessions are being released.
    sessionSubscriptions_.clear();
    sessions_.clear();
}

void NerimLocalShellWorkspace::setSelectedSessionID(std::optional<QUuid> id) {
    if (id == selectedSessionID_) {
        return;
    }
    selectedSessionID_ = id;
    observers_.willChange();
}

NerimLocalShellSession* NerimLocalShellWorkspace::session(const QUuid& id) const {
    const auto found = std::find_if(sessions_.begin(), sessions_.end(),
                                    [&](const auto& session) { return session->id() == id; });
    return found == sessions_.end() ? nullptr : found->get();
}

NerimLocalShellSession* NerimLocalShellWorkspace::selectedSession() const {
    return selectedSessionID_ ? session(*selectedSessionID_) : nullptr;
}

NerimLocalShellSession& NerimLocalShellWorkspace::newSession() {
    const int number = static_cast<int>(sessions_.size()) + 1;
    auto session = NerimLocalShellSession::create(number, settings_);
    sessionSubscriptions_.push_back(session->observe([this] { observers_.willChange(); }));
    sessions_.push_back(session);
    selectedSessionID_ = session->id();
    observers_.willChange();
    return *session;
}

void NerimLocalShellWorkspace::close(const QUuid& id) {
    const auto found = std::find_if(sessions_.begin(), sessions_.end(),
                                    [&](const auto& session) { return session->id() == id; });
    if (found == sessions_.end()) {
        return;
    }
    (*found)->terminate();
    const auto index = static_cast<std::size_t>(found - sessions_.begin());
    // Keeps the session alive until its subscription is gone.
    const std::shared_ptr<NerimLocalShellSession> closed = std::move(*found);
    sessions_.erase(found);
    sessionSubscriptions_.erase(sessionSubscriptions_.begin() + static_cast<std::ptrdiff_t>(index));
    if (selectedSessionID_ == id) {
        // The next session has moved into the freed index: closing index 1 of three selects the
        // old third one. Closing index 2 of three leaves two, so the last one is taken.
        if (index < sessions_.size()) {
            selectedSessionID_ = sessions_[index]->id();
        } else if (!sessions_.empty()) {
            selectedSessionID_ = sessions_.back()->id();
        } else {
            selectedSessionID_.reset();
        }
    }
    observers_.willChange();
}

} // namespace nerim
