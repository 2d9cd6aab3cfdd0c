#pragma once

#include <QLocalServer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace nerim {

// $XDG_RUNTIME_DIR/nerim-shell, made 0700 (a folder of another owner, or a link, is refused);
// nothing when there is no runtime folder to use.
std::optional<std::filesystem::path> privateRuntimeFolder();

// One process per user: two processes would rewrite the host and key lists from their own
// memory and lose each other's edits. The first process holds a lock file in the private
// runtime folder and listens on a local socket beside it; a later one asks it to raise its
// window and exits.
// Owning thread: the GUI thread (the socket's notifications arrive there).
class NerimSingleInstance {
public:
    enum class Role { primary, secondary };

    // Takes the lock, waiting up to `lockWait` for a process that is about to exit (a relaunch).
    NerimSingleInstance(const std::filesystem::path& folder, std::chrono::milliseconds lockWait);
    ~NerimSingleInstance();
    NerimSingleInstance(const NerimSingleInstance&) = delete;
    NerimSingleInstance& operator=(const NerimSingleInstance&) = delete;

    Role role() const { return role_; }

    // Secondary: asks the running process to raise its window; false when it did not answer.
    bool askRunningToRaise();
    // Primary: called each time another start asks for the window.
    void onRaiseRequested(std::function<void()> raise) { raise_ = std::move(raise); }

private:
    void listen();

    std::filesystem::path folder_;
    Role role_ = Role::secondary;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> raise_;
};

} // namespace nerim
