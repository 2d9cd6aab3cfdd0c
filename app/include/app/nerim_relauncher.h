#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include <core/text/nerim_localization.h>

namespace nerim {

// The argument a relaunched process is started with: it waits for the old one to let go of the
// single-instance lock instead of handing over to it.
inline constexpr const char* relaunchArgument = "--nerim-relaunched";

// What a relaunch starts: this executable again with the same arguments and the flag.
struct NerimRelaunchTarget {
    // The executable's path.
    QString program;
    QStringList arguments;
    // The new process's argv[0]; empty: the program's path.
    QString name;

    // The executable's resolved path (so that the process and its windows carry the program's
    // own name, not that of a /proc link), the current argv[0], and the current arguments
    // (argv[0] dropped) with relaunchArgument once.
    static NerimRelaunchTarget current();
};

// The "Reload Nerim Shell" flow: a confirmation box, a new detached process, and quitting only
// when it started; otherwise a box with the system's reason, and this instance keeps running.
// Every box opens with open(), never exec(): the event loop keeps running.
// Owning thread: the GUI thread.
class NerimRelauncher {
public:
    NerimRelauncher(QWidget& window, const NerimLocalization& localization,
                    NerimRelaunchTarget target, std::function<void()> quit);

    // Opens the confirmation box (once: a second call while it is open only raises it).
    void reloadApplication();

    QMessageBox* confirmation() const { return confirmation_; }
    QMessageBox* failure() const { return failure_; }
    // The process id of the last successful start.
    std::optional<qint64> startedProcess() const { return startedProcess_; }

private:
    void relaunch();
    void showFailure(const QString& reason);

    QWidget& window_;
    const NerimLocalization& localization_;
    NerimRelaunchTarget target_;
    std::function<void()> quit_;
    QPointer<QMessageBox> confirmation_;
    QPointer<QMessageBox> failure_;
    std::optional<qint64> startedProcess_;
};

} // namespace nerim
