#pragma once
// The terminal pane of a host's terminal tabs: the presentation hosts of the sessions shown in
// it stay as pages of one stack, so switching tabs changes the page and moves no view. When the
// pane itself is rebuilt (a language change) its hosts wait in the window's parking place,
// unmounted but never destroyed, until a new pane shows them.
//
// Thread: the GUI thread. The hosts belong to their bridges; the surface holds them weakly.
#include <QWidget>
#include <memory>

#include <ui/model/nerim_observers.h>

class QStackedWidget;

namespace nerim {

class NerimTerminalBridge;
class NerimTerminalParking;
class NerimTerminalPreferences;

class NerimTerminalSurface : public QWidget {
public:
    // `parking` is in the same window and outlives the surface; none for the preferences:
    // NerimTerminalPreferences::shared().
    NerimTerminalSurface(NerimTerminalParking& parking, NerimTerminalPreferences* preferences,
                         QWidget* parent = nullptr);
    ~NerimTerminalSurface() override;
    NerimTerminalSurface(const NerimTerminalSurface&) = delete;
    NerimTerminalSurface& operator=(const NerimTerminalSurface&) = delete;

    // Makes the bridge's host the current page (adding it the first time) and refreshes the
    // bridge's presentation.
    void showBridge(const std::shared_ptr<NerimTerminalBridge>& bridge);
    // The bridge of the current page, if it is still there.
    std::shared_ptr<NerimTerminalBridge> currentBridge() const { return current_.lock(); }
    // Moves every page into the parking place (the pane is about to be rebuilt).
    void parkAll();
    QStackedWidget& stack() const { return *stack_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshCurrent();

    NerimTerminalParking& parking_;
    QStackedWidget* stack_; // child
    std::weak_ptr<NerimTerminalBridge> current_;
    NerimObservers::Subscription preferencesSubscription_;
};

} // namespace nerim
