#pragma once
// A private OpenSSH sshd on 127.0.0.1 (and ::1) at a free port, for tests and benchmarks: host
// keys of every kind generated on demand, authorized keys given by the test besides a user key of
// its own (for OpenSSH logins with run()), a few configuration switches, LogLevel DEBUG3 in a
// log file the test can read, restart on the same port with another host key, and stopping the
// processes that serve connections.
// Threads: one owner thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <support/spawned_process.h>

namespace nerim::test {

enum class SSHHostKeyKind { ed25519, ecdsa256, ecdsa384, ecdsa521, rsa };

struct LocalSSHDOptions {
    SSHHostKeyKind hostKey = SSHHostKeyKind::ed25519;
    // Which of two keys of that kind: restarting with the other one changes the host key.
    int hostKeyVariant = 0;
    std::vector<std::string> authorizedKeys; // authorized_keys lines
    bool passwordOnly = false;               // no public-key authentication at all
    std::vector<std::string> extraConfig;    // more sshd_config lines
};

class LocalSSHD {
public:
    explicit LocalSSHD(LocalSSHDOptions options = {});
    ~LocalSSHD();
    LocalSSHD(const LocalSSHD&) = delete;
    LocalSSHD& operator=(const LocalSSHD&) = delete;

    std::uint16_t port() const { return port_; }
    bool listensOnIPv6() const { return ipv6_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Stops the server and starts it again on the same port with other options.
    void restart(LocalSSHDOptions options);

    // The current host key as "<kind> <base64>", as ssh-keygen wrote it.
    std::string hostKeyLine() const;
    // The server's log so far.
    std::string log() const;
    // The log once it holds `text` (the server's processes write it a little late), or after
    // two seconds whatever it holds.
    std::string logOnceItHolds(const std::string& text) const;

    // SIGSTOP / SIGCONT to every process that serves a connection (all but the listener).
    void stopSessions() const;
    void continueSessions() const;
    // SIGKILL to them: the connections drop as if the server machine went away.
    void killSessions() const;

    // Runs `command` through OpenSSH's ssh with the fixture's own user key as the current user on
    // 127.0.0.1 at `port` (the sshd's own by default, or one that leads to it): ssh's exit status.
    int run(const std::string& command, std::optional<std::uint16_t> port = std::nullopt) const;

    // A client key file "user-<name>" of the given ssh-keygen type made in the folder.
    std::filesystem::path makeUserKey(const std::string& name, const std::string& type,
                                      int bits = 0) const;

    static std::string userName();

private:
    // Starts sshd and waits until it listens. A first start whose port another program took
    // meanwhile moves to another port; a restart keeps its port and tries it again.
    void start(bool mayMovePort);
    // Writes the keys and the configuration and spawns sshd.
    void launch();
    std::filesystem::path hostKeyPath() const;

    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    bool ipv6_ = false;
    LocalSSHDOptions options_;
    std::optional<SpawnedProcess> sshd_;
};

// Relays each accepted connection to the next port of a list, in turn: the first connection
// to the first port, the second to the second, and so on, round and round.
class TCPRelay {
public:
    explicit TCPRelay(std::vector<std::uint16_t> targets);
    ~TCPRelay();
    TCPRelay(const TCPRelay&) = delete;
    TCPRelay& operator=(const TCPRelay&) = delete;
    std::uint16_t port() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A TCP listener on 127.0.0.1 that never accepts or says anything. `answering`: the kernel
// completes connections; `full`: its queue is filled at once, so new connects never complete.
class SilentListener {
public:
    enum class Queue { answering, full };
    explicit SilentListener(Queue queue = Queue::answering);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

} // namespace nerim::test
