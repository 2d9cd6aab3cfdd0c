#pragma once

#include <QMainWindow>
#include <QObject>

namespace nerim {

// The window's chrome: the application icon, bringing the window forward, and no context menu
// on the chrome (there is no tool bar), applied again each time the window is activated.
// Owning thread: the GUI thread.
class NerimAppDelegate : public QObject {
public:
    explicit NerimAppDelegate(QMainWindow& window);

    // Show, raise and activate. A compositor may refuse the activation; nothing is reported.
    void activate();
    static void configureWindow(QMainWindow& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMainWindow& window_;
};

} // namespace nerim
