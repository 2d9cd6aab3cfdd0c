/*
 * Shows one terminal at a time from a stack of presentation hosts. showBridge adds a bridge's host
 * on first use, brings it to the front and remembers the bridge weakly, so the surface does not
 * keep it alive. Showing the widget or changing preferences refreshes that bridge's presentation.
 * Hosts leave the stack through parkAll, which hands them to the parking.
 */
#include <QMetaObject>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/bridge/nerim_terminal_bridge.h>
#include <ui/bridge/nerim_terminal_surface.h>

namespace nerim {

NerimTerminalSurface::NerimTerminalSurface(NerimTerminalParking& parking,
                                           NerimTerminalPreferences* preferences, QWidget* parent)
    : QWidget(parent), parking_(parking),
      stack_(new QStackedWidget(this)) {  // NOLINT(cppcoreguidelines-owning-memory): child
    auto* layout = new QVBoxLayout(this); // NOLINT(cppcoreguidelines-owning-memory): child
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    NerimTerminalPreferences& shown =
        preferences != nullptr ? *preferences : NerimTerminalPreferences::shared();
    // Told before each change: the new values are read once the change is done.
    preferencesSubscription_ = shown.observe([this] {
        // Queued on this object, so Qt discards the call if the surface is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { refreshCurrent(); }, Qt::QueuedConnection);
    });
}

NerimTerminalSurface::~NerimTerminalSurface() {
    // Ends the notifications first, then parks the hosts while the stack still exists; hosts left
    // as its children would be deleted with it.
    preferencesSubscription_ = {};
    parkAll();
}

void NerimTerminalSurface::showBridge(const std::shared_ptr<NerimTerminalBridge>& bridge) {
    NerimTerminalPresentationHost& host = bridge->presentationHost();
    if (stack_->indexOf(&host) < 0) {
        stack_->addWidget(&host);
    }
    stack_->setCurrentWidget(&host);
    current_ = bridge;
    bridge->refreshPresentation();
}

void NerimTerminalSurface::parkAll() {
    // Collected before any removal, because removing shifts the indexes: taking out 0 moves 1 to
    // 0, and a loop going on to 1 would skip it.
    std::vector<NerimTerminalPresentationHost*> hosts;
    for (int i = 0; i < stack_->count(); ++i) {
        if (auto* host = dynamic_cast<NerimTerminalPresentationHost*>(stack_->widget(i))) {
            hosts.push_back(host);
        }
    }
    for (NerimTerminalPresentationHost* host : hosts) {
        stack_->removeWidget(host);
        parking_.park(*host);
    }
    current_.reset();
}

void NerimTerminalSurface::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshCurrent();
}

void NerimTerminalSurface::refreshCurrent() {
    if (auto bridge = current_.lock()) {
        bridge->refreshPresentation();
    }
}

} // namespace nerim
