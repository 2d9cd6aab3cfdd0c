#include <QEvent>
#include <QResizeEvent>
#include <vector>

#include <terminal/view/terminal_view.h>
#include <ui/presentation/nerim_terminal_presentation_host.h>

namespace nerim {

NerimTerminalPresentationHost::NerimTerminalPresentationHost(brisel::TerminalView& content,
                                                             Lifecycle lifecycle, QWidget* parent)
    : QWidget(parent), content_(content), lifecycleChanged_(std::move(lifecycle)) {
    // Drawn over completely by the view.
    setAttribute(Qt::WA_OpaquePaintEvent);
    content_.setParent(this);
    content_.setGeometry(rect());
    content_.show();
    setFocusProxy(&content_);
}

bool NerimTerminalPresentationHost::isMounted() const {
    const QWidget* parent = parentWidget();
    return parent != nullptr && dynamic_cast<const NerimTerminalParking*>(parent) == nullptr;
}

void NerimTerminalPresentationHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    content_.setGeometry(rect());
    content_.resizeToFitBounds();
    refreshLifecycle();
}

void NerimTerminalPresentationHost::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshLifecycle();
}

void NerimTerminalPresentationHost::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    refreshLifecycle();
}

void NerimTerminalPresentationHost::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) {
        if (isMounted()) {
            content_.resizeToFitBounds();
        }
        refreshLifecycle();
    } else if (event->type() == QEvent::ActivationChange) {
        refreshLifecycle();
    }
}

void NerimTerminalPresentationHost::refreshLifecycle() {
    lifecycle_.isMounted = isMounted();
    lifecycle_.isVisible = isContentVisible();
    lifecycle_.windowIsActive = lifecycle_.isMounted && isActiveWindow();
    if (lifecycleChanged_) {
        lifecycleChanged_(lifecycle_.isMounted, lifecycle_.isVisible);
    }
    takeFocusIfDue();
}

void NerimTerminalPresentationHost::takeFocusIfDue() {
    if (!lifecycle_.isVisible || !lifecycle_.windowIsActive ||
        lifecycle_.inputLease != NerimTerminalInputLease::writable) {
        return;
    }
    // Focus in the view or in one of its children (the find bar's field) stays where it is: a
    // layout pass must not move the user's typing into the shell.
    const QWidget* focus = window()->focusWidget();
    if (focus == &content_ || (focus != nullptr && content_.isAncestorOf(focus))) {
        return;
    }
    content_.setFocus(Qt::OtherFocusReason);
}

NerimTerminalParking::NerimTerminalParking(QWidget* window) : QWidget(window) {
    hide();
}

NerimTerminalParking::~NerimTerminalParking() {
    releasePresentationHosts(*this);
}

void NerimTerminalParking::park(NerimTerminalPresentationHost& host) {
    if (host.parentWidget() != this) {
        host.setParent(this);
    }
}

void releasePresentationHosts(QWidget& parent) {
    std::vector<QWidget*> hosts;
    for (QObject* child : parent.children()) {
        if (auto* host = dynamic_cast<NerimTerminalPresentationHost*>(child)) {
            hosts.push_back(host);
        }
    }
    for (QWidget* host : hosts) {
        host->setParent(nullptr);
    }
}

} // namespace nerim
