#include <QCoreApplication>
#include <QPushButton>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include <signal.h>
#include <spawn.h>

#include <app/nerim_relauncher.h>
#include <ui/nerim_alert_width.h>

extern char** environ;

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

// Starts the target as a process of its own; its id, or the system's reason.
std::variant<qint64, QString> start(const NerimRelaunchTarget& target) {
    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(target.arguments.size()) + 1);
    words.push_back((target.name.isEmpty() ? target.program : target.name).toStdString());
    for (const auto& argument : target.arguments) {
        words.push_back(argument.toStdString());
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The new process starts in a session of its own (closing the terminal this one was started
    // from does not end it), with no signal blocked or ignored, whatever this one set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const auto program = target.program.toStdString();
    // glibc reports a failed exec here, not in the child.
    const int failure =
        posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0) {
        return QString::fromLocal8Bit(std::strerror(failure));
    }
    return static_cast<qint64>(pid);
}

} // namespace

NerimRelaunchTarget NerimRelaunchTarget::current() {
    NerimRelaunchTarget target;
    // Resolved from /proc/self/exe.
    target.program = QCoreApplication::applicationFilePath();
    if (target.program.isEmpty()) {
        target.program = QStringLiteral("/proc/self/exe");
    }
    auto arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty()) {
        target.name = arguments.takeFirst();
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
    auto started = start(target_);
    if (const auto* reason = std::get_if<QString>(&started)) {
        showFailure(*reason);
        return;
    }
    startedProcess_ = std::get<qint64>(started);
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
