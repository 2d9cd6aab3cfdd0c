/*
 * Runs one login shell behind a terminal view and turns what the view reports into the title,
 * status and directory of its tab. A session comes from create, which also makes it the view's
 * delegate. The first call for the presentation host hands the view over to it, and the host's
 * report of being visible starts the shell. From then on the delegate calls update the fields
 * first and notify the observers afterwards.
 */
#include <QDir>
#include <QUrl>

#include <terminal/process/child_environment.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/local_shell/model/nerim_shell_environment.h>
#include <ui/local_shell/nerim_local_shell_session.h>

namespace nerim {

std::shared_ptr<NerimLocalShellSession>
NerimLocalShellSession::create(int number, NerimLocalShellSettings settings) {
    auto session = std::make_shared<NerimLocalShellSession>(Passkey{}, number, std::move(settings));
    // This waits until make_shared has returned, because the constructor has no shared pointer to
    // its own object to hand out.
    session->view_->setProcessDelegate(session);
    return session;
}

// Fields are initialized in the order the class declares them: preferences() reads settings_, and
// view_ reads ownedView_, so those two must stay declared ahead of their users.
NerimLocalShellSession::NerimLocalShellSession(Passkey, int number,
                                               NerimLocalShellSettings settings)
    : id_(QUuid::createUuid()), settings_(std::move(settings)),
      ownedView_(std::make_unique<NerimLocalProcessTerminalView>(
          preferences().font(), brisel::TerminalOptions::defaultOptions(),
          settings_.viewEnvironment)),
      view_(ownedView_.get()), title_(QStringLiteral("Local %1").arg(number)),
      currentDirectory_(settings_.home.value_or(QDir::homePath())) {
    applyPreferences();
    // Told before each change: the new values are read once the change is done.
    preferencesSubscription_ = preferences().observe([view = QPointer(view_), this] {
        // The queued call has the view as its context, so Qt discards it once the view is
        // destroyed. The destructor ends the view while the session's fields still exist, which
        // keeps the captured this valid whenever the call runs.
        if (view) {
            QMetaObject::invokeMethod(
                view, [this] { applyPreferences(); }, Qt::QueuedConnection);
        }
    });
}

// The host (and with it the view) goes before the rest; the view's process reaps its child.
NerimLocalShellSession::~NerimLocalShellSession() {
    // The subscription ends first, so no preference change is delivered while the view is going
    // away. Of the two pointers below, at most one still holds the view.
    preferencesSubscription_ = {};
    host_.reset();
    ownedView_.reset();
}

NerimTerminalPreferences& NerimLocalShellSession::preferences() const {
    return settings_.preferences != nullptr ? *settings_.preferences
                                            : NerimTerminalPreferences::shared();
}

void NerimLocalShellSession::applyPreferences() {
    preferences().apply(*view_);
}

NerimTerminalPresentationHost& NerimLocalShellSession::presentationHost() {
    if (!host_) {
        // Ownership moves to the host here, while view_ goes on pointing at the same object.
        auto view = std::move(ownedView_);
        host_ = std::make_unique<NerimTerminalPresentationHost>(
            *view.release(), [weak = weak_from_this()](bool, bool visible) {
                // The session owns the host, so a strong pointer in this callback would form a
                // cycle and neither would be freed. Later shows call start again, which then
                // returns at once.
                if (auto session = weak.lock(); session && visible) {
                    session->start();
                }
            });
    }
    return *host_;
}

void NerimLocalShellSession::start() {
    if (started_) {
        return;
    }
    // Both fields are set before the launch: a repeated start finds the flag, and a failure
    // reported from inside startProcess can replace "running" without being overwritten
    // afterwards.
    started_ = true;
    status_ = QStringLiteral("running");
    const NerimShellLaunch launch =
        nerimShellLaunch(settings_.environment.value_or(nerimProcessEnvironment()),
                         settings_.defaultShell.value_or(brisel::defaultShell()));
    observers_.willChange();
    view_->startProcess(launch.shell, launch.args, launch.environment, std::nullopt,
                        currentDirectory_.toStdString());
}

void NerimLocalShellSession::terminate() {
    // started_ stays true after a hang-up, so showing the tab again does not bring up a new shell.
    if (started_ && view_->process().running()) {
        view_->terminate();
    }
}

void NerimLocalShellSession::titleChanged(brisel::LocalProcessTerminalView&,
                                          const std::string& title) {
    const QString trimmed = QString::fromStdString(title).trimmed();
    // A blank title keeps the old one, so the tab is not left without a name, and a repeated title
    // does not notify.
    if (trimmed.isEmpty() || trimmed == title_) {
        return;
    }
    title_ = trimmed;
    observers_.willChange();
}

void NerimLocalShellSession::currentDirectoryChanged(brisel::LocalProcessTerminalView&,
                                                     const std::optional<std::string>& directory) {
    if (!directory || directory->empty()) {
        return;
    }
    const QString text = QString::fromStdString(*directory);
    const QUrl url(text);
    currentDirectory_ = url.isValid() && url.isLocalFile() ? url.path(QUrl::FullyDecoded) : text;
    observers_.willChange();
}

void NerimLocalShellSession::processEnded(brisel::LocalProcessTerminalView&,
                                          const brisel::ProcessExit& exit) {
    switch (exit.kind) {
    case brisel::ProcessExit::Kind::exited:
        status_ = QStringLiteral("exited %1").arg(exit.code);
        break;
    // A shell ended by a signal gets no number; a normal end shows its code even when it is 0, as
    // "exited 0".
    case brisel::ProcessExit::Kind::signaled:
        status_ = QStringLiteral("exited");
        break;
    case brisel::ProcessExit::Kind::launchFailed:
        status_ = QStringLiteral("exited %1").arg(exit.code);
        // With no program to print anything, the reason goes into the terminal itself.
        writeNotice(exit.error);
        break;
    }
    observers_.willChange();
}

// A grey line of the application's own, never sent to the program.
void NerimLocalShellSession::writeNotice(const std::string& text) {
    // The leading line break keeps the notice off a half-written line, and the reset at the end
    // stops the grey from reaching later text.
    std::string line = "\r\n\x1b[90m[Nerim: ";
    for (const char c : text) {
        // The reason is shown, never interpreted.
        const auto byte = static_cast<unsigned char>(c);
        // An escape byte becomes a space, so ESC[2J shows as " [2J" instead of clearing the
        // screen. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole.
        line += byte < 0x20 || byte == 0x7F ? ' ' : c;
    }
    line += "]\x1b[0m\r\n";
    // The same split as for shell output: a hidden view has just its emulator updated.
    if (view_->isVisible()) {
        view_->receiveText(line);
    } else {
        view_->emulator().feed(
            std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    }
}

} // namespace nerim
