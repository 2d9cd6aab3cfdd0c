/*
 * Picks one primary process for a folder by an exclusive flock on a lock file, and lets a later
 * process ask it over a local socket to raise itself. The constructor tries for the lock; once it
 * has it, listen() replaces any old socket file and answers requests through raise_. A process
 * without the lock can send the request with askRunningToRaise(). The socket only carries that
 * request and plays no part in choosing the role. privateRuntimeFolder() separately prepares a
 * folder with mode 0700, or returns nothing.
 */
#include <QLocalSocket>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <app/nerim_single_instance.h>
#include <core/platform/log.h>
#include <core/platform/user_folders.h>

namespace nerim {
namespace {

constexpr const char* lockName = "instance.lock";
constexpr const char* socketName = "instance.socket";
constexpr QByteArrayView raiseMessage = "raise\n";

QString socketPath(const std::filesystem::path& folder) {
    return QString::fromStdString((folder / socketName).string());
}

// True when `path` is a real folder of ours with mode 0700 (fixing a wider mode of our own).
bool isPrivateFolder(const std::filesystem::path& path) {
    // lstat does not follow a symbolic link, so a link at this path does not count as a directory
    // and is refused, even when it points to one.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        return false;
    }
    if ((info.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0) {
        return false;
    }
    return true;
}

} // namespace

std::optional<std::filesystem::path> privateRuntimeFolder() {
    const auto runtime = userRuntimeFolder();
    if (!runtime) {
        return std::nullopt;
    }
    std::filesystem::path folder = *runtime / "nerim-shell";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    if (!isPrivateFolder(folder)) {
        return std::nullopt;
    }
    return folder;
}

NerimSingleInstance::NerimSingleInstance(const std::filesystem::path& folder,
                                         std::chrono::milliseconds lockWait)
    : folder_(folder) {
    // A flock lasts while any copy of this descriptor is open, so O_CLOEXEC keeps a program
    // started from here from holding the lock after this process ends.
    int fd = open((folder / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // Without a lock file there is no one to hand over to: run on.
        Logger("app").log(LogLevel::error, "single-instance lock file cannot be opened");
        role_ = Role::primary;
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + lockWait;
    // The lock is tried before the clock is read, so a wait of zero still makes one attempt. An
    // error other than a held lock gives up at once.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            close(fd);
            return;
        }
        // Before the window exists: the old process is on its way out.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    lockFd_ = fd;
    role_ = Role::primary;
    listen();
}

NerimSingleInstance::~NerimSingleInstance() {
    // The socket goes before the lock. In the other order a new process could take the lock and
    // listen, and this close would then remove its socket file.
    if (server_) {
        server_->close();
    }
    if (lockFd_ >= 0) {
        close(lockFd_);
    }
}

void NerimSingleInstance::listen() {
    server_ = std::make_unique<QLocalServer>();
    // We hold the lock, so a socket file left there belongs to a process that is gone.
    QLocalServer::removeServer(socketPath(folder_));
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath(folder_))) {
        Logger("app").log(LogLevel::error, "single-instance socket cannot listen: " +
                                               server_->errorString().toStdString());
        return;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (auto* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket,
                             &QLocalSocket::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->readAll().contains(raiseMessage.toByteArray()) && raise_) {
                    raise_();
                }
                // Hanging up ends the asker's waitForDisconnected early.
                socket->disconnectFromServer();
            });
        }
    });
}

bool NerimSingleInstance::askRunningToRaise() {
    // The running process may still be starting: give its socket a moment to appear.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socketPath(folder_));
        if (socket.waitForConnected(1000)) {
            socket.write(raiseMessage.data(), raiseMessage.size());
            bool written = socket.waitForBytesWritten(1000);
            // Only the write decides the result: true means the request was sent, not that a
            // window was raised.
            socket.waitForDisconnected(1000);
            return written;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace nerim
