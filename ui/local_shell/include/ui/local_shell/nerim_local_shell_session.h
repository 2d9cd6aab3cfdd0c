#pragma once
// One local login shell and what its tab shows: title, status and current directory. The shell
// starts once, the first time its presentation host is shown, and is never restarted.
//
// Thread: the GUI thread.
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <terminal/view/local_process_terminal_view.h>
#include <ui/local_shell/nerim_local_process_terminal_view.h>
#include <ui/model/nerim_observers.h>
#include <ui/presentation/nerim_terminal_presentation_host.h>

namespace nerim {

class NerimTerminalPreferences;

// What the local shells are made with; tests give their own.
struct NerimLocalShellSettings {
    // Font and theme of every shell; none: NerimTerminalPreferences::shared().
    NerimTerminalPreferences* preferences = nullptr;
    // The application environment the shell rule starts from; none: this process's, read at
    // each start.
    std::optional<std::vector<std::string>> environment;
    // The shell when SHELL is unset or empty; none: brisel::defaultShell().
    std::optional<std::string> defaultShell;
    // Where shells start; none: QDir::homePath().
    std::optional<QString> home;
    brisel::TerminalViewEnvironment viewEnvironment;
};

class NerimLocalShellSession final : public brisel::LocalProcessTerminalViewDelegate,
                                     public std::enable_shared_from_this<NerimLocalShellSession> {
    struct Passkey {};

public:
    static std::shared_ptr<NerimLocalShellSession> create(int number,
                                                          NerimLocalShellSettings settings);
    NerimLocalShellSession(Passkey, int number, NerimLocalShellSettings settings);
    ~NerimLocalShellSession() override;
    NerimLocalShellSession(const NerimLocalShellSession&) = delete;
    NerimLocalShellSession& operator=(const NerimLocalShellSession&) = delete;

    const QUuid& id() const { return id_; }
    NerimLocalProcessTerminalView& terminalView() const { return *view_; }
    // The host made by `presentationHost`, or null before.
    NerimTerminalPresentationHost* storedPresentationHost() const { return host_.get(); }
    // The host around the view, made once and then reused; the shell starts when it is first
    // shown. The session owns it; a parent widget must let it go before the session ends.
    NerimTerminalPresentationHost& presentationHost();

    const QString& title() const { return title_; }
    // "ready", "running", then "exited" or "exited N".
    const QString& status() const { return status_; }
    const QString& currentDirectory() const { return currentDirectory_; }
    bool started() const { return started_; }

    // Starts the login shell in `currentDirectory`; only the first call does anything.
    void start();
    // Hangs a running shell up (no end is reported); nothing when none runs.
    void terminate();

    // Told after each change of title, status or directory.
    [[nodiscard]] NerimObservers::Subscription observe(std::function<void()> changed) {
        return observers_.observe(std::move(changed));
    }

    // brisel::LocalProcessTerminalViewDelegate
    void titleChanged(brisel::LocalProcessTerminalView&, const std::string& title) override;
    void currentDirectoryChanged(brisel::LocalProcessTerminalView&,
                                 const std::optional<std::string>& directory) override;
    void processEnded(brisel::LocalProcessTerminalView&, const brisel::ProcessExit& exit) override;

private:
    void writeNotice(const std::string& text);
    void applyPreferences();
    NerimTerminalPreferences& preferences() const;

    const QUuid id_;
    NerimLocalShellSettings settings_;
    std::unique_ptr<NerimLocalProcessTerminalView> ownedView_; // until the host takes it
    NerimLocalProcessTerminalView* view_;
    std::unique_ptr<NerimTerminalPresentationHost> host_;
    QString title_;
    QString status_ = QStringLiteral("ready");
    QString currentDirectory_;
    bool started_ = false;
    NerimObservers observers_;
    NerimObservers::Subscription preferencesSubscription_;
};

} // namespace nerim
