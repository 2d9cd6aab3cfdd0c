#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>

#include <app/nerim_relauncher.h>
#include <ui/nerim_alert_width.h>

namespace nerim {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// A warning box on the window that deletes itself when closed. Its message gets room for a
// sentence per line instead of Qt's narrow default wrap.
QMessageBox* warningBox(QWidget& window, const QString& text, const QString& informative) {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
    auto* box = new QMessageBox(&window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(text);
    box->setInformativeText(informative);
    nerimWidenAlert(*box);
    return box;
}

} // namespace

NerimRelaunchTarget NerimRelaunchTarget::current() {
    NerimRelaunchTarget target;
    auto arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty()) {
        arguments.removeFirst();
    }
    arguments.removeAll(QString::fromLatin1(relaunchArgument));
    arguments.append(QString::fromLatin1(relaunchArgument));
    target.arguments = arguments;
    return target;
}

NerimRelauncher::NerimRelauncher(QWidget& window, const NerimLocalization& localization,
                                 NerimRelaunchTarget target, std::function<void()> quit)
    : window_(window), localization_(localization), target_(std::move(target)),
      quit_(std::move(quit)) {}

void NerimRelauncher::reloadApplication() {
    if (confirmation_) {
        confirmation_->raise();
        confirmation_->activateWindow();
        return;
    }
    auto* box = warningBox(window_, qt(localization_.text("重新启动 Nerim Shell？")),
                           qt(localization_.text("当前客户端将退出，并立即启动新的客户端。")));
    auto* restart = box->addButton(qt(localization_.text("重新启动")), QMessageBox::AcceptRole);
    auto* cancel = box->addButton(qt(localization_.text("取消")), QMessageBox::RejectRole);
    box->setDefaultButton(restart);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [this, restart](auto* button) {
        if (button == restart) {
            // After the box has closed, so that a failure box does not stack on it.
            QMetaObject::invokeMethod(
                &window_, [this] { relaunch(); }, Qt::QueuedConnection);
        }
    });
    confirmation_ = box;
    box->open();
}

void NerimRelauncher::relaunch() {
    QProcess process;
    process.setProgram(target_.program);
    process.setArguments(target_.arguments);
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        showFailure(process.errorString());
        return;
    }
    startedProcess_ = pid;
    quit_();
}

void NerimRelauncher::showFailure(const QString& reason) {
    auto* box = warningBox(window_, qt(localization_.text("无法重新启动 Nerim Shell")), reason);
    auto* ok = box->addButton(qt(localization_.text("好")), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    failure_ = box;
    box->open();
}

} // namespace nerim
