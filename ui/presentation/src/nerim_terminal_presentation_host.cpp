#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTextEdit>
#include <vector>

#include <terminal/view/terminal_view.h>
#include <ui/presentation/nerim_terminal_presentation_host.h>

namespace nerim {
namespace {

// A field that takes typed text: the user may be typing there.
bool takesTypedText(const QWidget& widget) {
    if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        return combo->isEditable();
    }
    if (const auto* edit = qobject_cast<const QTextEdit*>(&widget)) {
        return !edit->isReadOnly();
    }
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(&widget)) {
        return !plain->isReadOnly();
    }
    return qobject_cast<const QLineEdit*>(&widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(&widget) != nullptr;
}

} // namespace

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

bool NerimTerminalPresentationHost::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The window's activation reaches its children as these, not as an ActivationChange.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
        refreshLifecycle();
    }
    return handled;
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
    // Nor is the focus taken from a field the user may be typing in.
    if (focus != nullptr && focus->isVisible() && takesTypedText(*focus)) {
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

void focusShownTerminal(QWidget& page) {
    // The hosts declare no Qt meta-object of their own: findChildren would take any widget.
    for (QWidget* widget : page.findChildren<QWidget*>()) {
        auto* host = dynamic_cast<NerimTerminalPresentationHost*>(widget);
        if (host != nullptr && host->isVisible()) {
            host->refreshLifecycle();
            return;
        }
    }
}

} // namespace nerim
