#pragma once
// The local shells of a window, in tab order, and the selection among them.
//
// Thread: the GUI thread.
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <ui/local_shell/nerim_local_shell_session.h>
#include <ui/model/nerim_observers.h>

namespace nerim {

class NerimLocalShellWorkspace {
public:
    explicit NerimLocalShellWorkspace(NerimLocalShellSettings settings = {});
    NerimLocalShellWorkspace(const NerimLocalShellWorkspace&) = delete;
    NerimLocalShellWorkspace& operator=(const NerimLocalShellWorkspace&) = delete;
    ~NerimLocalShellWorkspace();

    const std::vector<std::shared_ptr<NerimLocalShellSession>>& sessions() const {
        return sessions_;
    }
    const std::optional<QUuid>& selectedSessionID() const { return selectedSessionID_; }
    void setSelectedSessionID(std::optional<QUuid> id);
    // The session whose id is selected, or null.
    NerimLocalShellSession* selectedSession() const;
    NerimLocalShellSession* session(const QUuid& id) const;

    // Appends "Local <count + 1>" and selects it; its shell starts when it is first shown.
    NerimLocalShellSession& newSession();
    // Hangs up its running shell, removes it, and moves a selection of it to the session now at
    // its place, else the last, else none.
    void close(const QUuid& id);

    // Told after each change of the list, the selection, or a session's tab values.
    [[nodiscard]] NerimObservers::Subscription observe(std::function<void()> changed) {
        return observers_.observe(std::move(changed));
    }

private:
    NerimLocalShellSettings settings_;
    std::vector<std::shared_ptr<NerimLocalShellSession>> sessions_;
    std::vector<NerimObservers::Subscription> sessionSubscriptions_;
    std::optional<QUuid> selectedSessionID_;
    NerimObservers observers_;
};

} // namespace nerim
