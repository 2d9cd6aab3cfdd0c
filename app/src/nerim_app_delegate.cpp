#include <QApplication>
#include <QEvent>
#include <QMenuBar>

#include <app/nerim_app_delegate.h>
#include <ui/nerim_symbol.h>

namespace nerim {

NerimAppDelegate::NerimAppDelegate(QMainWindow& window) : QObject(&window), window_(window) {
    // A missing theme icon and an unreadable drawing leave the icon unset, silently.
    auto icon = nerimApplicationIcon();
    if (!icon.isNull()) {
        QApplication::setWindowIcon(icon);
        window_.setWindowIcon(icon);
    }
    configureWindow(window_);
    window_.installEventFilter(this);
}

void NerimAppDelegate::activate() {
    if (window_.isMinimized()) {
        window_.showNormal();
    } else {
        window_.show();
    }
    window_.raise();
    window_.activateWindow();
}

void NerimAppDelegate::configureWindow(QMainWindow& window) {
    // QMainWindow offers a menu of its tool bars and docks on a right click; there are none.
    window.setContextMenuPolicy(Qt::NoContextMenu);
    if (auto* bar = window.menuBar()) {
        bar->setContextMenuPolicy(Qt::NoContextMenu);
    }
}

bool NerimAppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_ && event->type() == QEvent::WindowActivate) {
        configureWindow(window_);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace nerim
