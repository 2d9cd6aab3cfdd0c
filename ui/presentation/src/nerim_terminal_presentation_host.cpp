#include <QEvent>
#include <QResizeEvent>

#include <terminal/view/terminal_view.h>
#include <ui/presentation/nerim_terminal_presentation_host.h>

namespace nerim {

NerimTerminalPresentationHost::NerimTerminalPresentationHost(brisel::TerminalView& content,
                                                             Lifecycle lifecycle, QWidget* parent)
    : QWidget(parent), content_(content), lifecycle_(std::move(lifecycle)) {
    // Drawn over completely by the view.
    setAttribute(Qt::WA_OpaquePaintEvent);
    content_.setParent(this);
    content_.setGeometry(rect());
    content_.show();
    setFocusProxy(&content_);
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
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::ActivationChange) {
        refreshLifecycle();
    }
}

void NerimTerminalPresentationHost::refreshLifecycle() {
    if (lifecycle_) {
        lifecycle_(isMounted(), isContentVisible());
    }
}

} // namespace nerim
