/*
 * Runs a real sshd on loopback out of a temporary folder that holds its keys, config, log and
 * home. The constructor makes the folder, port and client key, then start() calls launch(), which
 * writes the files and spawns the server, and watches the log for the outcome. restart() swaps the
 * options and goes the same way with the same folder and port. The session calls find sshd's
 * descendants through /proc, so they need the server process still there as the root of that tree.
 */
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <support/local_sshd.h>
#include <support/loopback_port.h>

namespace nerim::test {
namespace {

namespace fs = std::filesystem;

// Goes into the key's file name in hostKeyPath(), so a restart with another kind gets a file of
// its own.
const char* keyName(SSHHostKeyKind kind) {
    switch (kind) {
    case SSHHostKeyKind::ed25519:
        return "ed25519";
    case SSHHostKeyKind::ecdsa256:
        return "ecdsa256";
    case SSHHostKeyKind::ecdsa384:
        return "ecdsa384";
    case SSHHostKeyKind::ecdsa521:
        return "ecdsa521";
    case SSHHostKeyKind::rsa:
        return "rsa";
    }
    // Reached only by a value outside the enumerators; keygenArguments() falls back to the same
    // kind, so name and key still agree.
    return "ed25519";
}

// For ECDSA the -b number picks the curve, not a free key length.
std::vector<std::string> keygenArguments(SSHHostKeyKind kind) {
    switch (kind) {
    case SSHHostKeyKind::ed25519:
        return {"-t", "ed25519"};
    case SSHHostKeyKind::ecdsa256:
        return {"-t", "ecdsa", "-b", "256"};
    case SSHHostKeyKind::ecdsa384:
        return {"-t", "ecdsa", "-b", "384"};
    case SSHHostKeyKind::ecdsa521:
        return {"-t", "ecdsa", "-b", "521"};
    case SSHHostKeyKind::rsa:
        return {"-t", "rsa", "-b", "3072"};
    }
    return {"-t", "ed25519"};
}

// The file's text; empty when it cannot be read (a /proc entry of a process that just ended
// fails in the middle of the read).
std::string readFile(const fs::path& path) {
    try {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    } catch (const std::exception&) {
        return {};
    }
}

// Opening an IPv6 socket can succeed on a machine without ::1, so the answer comes from a bind to
// it. Port 0 lets the kernel pick a free one, so a port in use does not spoil the test.
bool hasIPv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Pids whose parent is `parent`, from /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto stat = readFile(entry.path() / "stat");
        // The command name stands in parentheses and may hold spaces or ")" itself, hence the last
        // one: in "42 (a) b) S 7" the text from close + 2 is "S 7", so the parent is 7.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // After ") " come the state and the parent pid.
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) {
            children.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return children;
}

// Signals everything below `root` but not `root` itself, so the listening sshd goes on accepting
// connections.
void signalDescendants(pid_t root, int signal) {
    for (pid_t child : childrenOf(root)) {
        // Deepest first: a killed parent's children would move to init and be missed.
        signalDescendants(child, signal);
        ::kill(child, signal);
    }
}

} // namespace

// The port, the IPv6 answer and the "fixture" key must exist before start(), because launch()
// writes them into the server's files.
LocalSSHD::LocalSSHD(LocalSSHDOptions options) : options_(std::move(options)) {
    std::string pattern = (fs::temp_directory_path() / "nerim-sshd-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create the sshd folder");
    }
    folder_ = pattern;
    // sshd refuses to start without its privilege-separation folder, which the system's
    // service unit normally makes.
    if (::geteuid() == 0 && !fs::exists("/run/sshd")) {
        std::error_code ignored;
        fs::create_directories("/run/sshd", ignored);
        fs::permissions("/run/sshd",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ignored);
    }
    ipv6_ = hasIPv6Loopback();
    port_ = freeLoopbackPort(LoopbackProtocol::tcp);
    makeUserKey("fixture", "ed25519");
    start(true);
}

// Stopped sessions are woken while sshd's pid is still known, since they are found through it and
// a stopped process does not act on a plain SIGTERM. The folder goes last because the server's
// files live in it.
LocalSSHD::~LocalSSHD() {
    continueSessions();
    sshd_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string LocalSSHD::userName() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked. The
    // name points into `buffer` and is copied out by the return.
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) {
        throw std::runtime_error("no passwd entry for this user");
    }
    return found->pw_name;
}

// Kind ecdsa256 with variant 2 gives "host-ecdsa256-2". launch() makes a key only when its file is
// missing, so going back to an earlier kind and variant brings back the same key.
fs::path LocalSSHD::hostKeyPath() const {
    return folder_ / (std::string("host-") + keyName(options_.hostKey) + "-" +
                      std::to_string(options_.hostKeyVariant));
}

std::string LocalSSHD::hostKeyLine() const {
    auto line = readFile(hostKeyPath().string() + ".pub");
    // "<kind> <base64> <comment>\n": keep the first two words.
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    // For "ssh-ed25519 AAAA c" the spaces are at 11 and 16, and the first 16 characters stay.
    // Without a comment word the line is cut at its newline; an unreadable file gives an empty
    // string.
    return line.substr(0, second == std::string::npos ? line.find('\n') : second);
}

std::string LocalSSHD::log() const {
    return readFile(folder_ / "sshd.log");
}

// Polls for about two seconds (200 times 10 ms) and returns the log whether or not the text came,
// so the caller still has to look for it.
std::string LocalSSHD::logOnceItHolds(const std::string& text) const {
    auto current = log();
    for (int i = 0; i < 200 && current.find(text) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        current = log();
    }
    return current;
}

// Makes up to five attempts, each watching the log for about ten seconds.
void LocalSSHD::start(bool mayMovePort) {
    for (int attempt = 0;; ++attempt) {
        launch();
        // Until it says where it listens: a client must never reach another test's sshd.
        const auto listening = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
        std::string log;
        for (int i = 0; i < 1000; ++i) {
            log = readFile(folder_ / "sshd.log");
            // The searched line ends in a full stop, so port 4000 does not match a line about port
            // 40001.
            if (log.find(listening) != std::string::npos ||
                log.find("Cannot bind any address") != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Only a failed bind leads to another attempt. A wait that ran out and a fifth failed bind
        // return as well, so returning is no proof that the server listens.
        if (log.find("Cannot bind any address") == std::string::npos || attempt == 4) {
            return;
        }
        sshd_.reset();
        // After a restart the port must stay, as callers may already hold it; the pause gives its
        // present user time to let go.
        if (mayMovePort) {
            port_ = freeLoopbackPort(LoopbackProtocol::tcp);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
}

// Rewrites the key list and config from options_ and port_ on each call, so a moved port or new
// options take effect; the host key file is reused.
void LocalSSHD::launch() {
    const auto hostKey = hostKeyPath();
    if (!fs::exists(hostKey)) {
        std::vector<std::string> arguments{"ssh-keygen", "-q", "-N", "", "-f", hostKey.string()};
        auto type = keygenArguments(options_.hostKey);
        // Goes in after "ssh-keygen -q", giving for example "ssh-keygen -q -t ecdsa -b 384 -N
        // ...".
        arguments.insert(arguments.begin() + 2, type.begin(), type.end());
        SpawnedProcess::run(arguments);
    }
    {
        // The block closes the stream, so the file is complete on disk before sshd starts. The
        // config below does the same.
        std::ofstream keys(folder_ / "authorized_keys");
        keys << readFile(folder_ / "user-fixture.pub");
        for (const auto& key : options_.authorizedKeys) {
            keys << key << "\n";
        }
    }
    {
        std::ofstream config(folder_ / "sshd_config");
        config << "Port " << port_ << "\nListenAddress 127.0.0.1\n";
        if (ipv6_) {
            config << "ListenAddress ::1\n";
        }
        // With StrictModes on, sshd would refuse a key file below a folder that others can write
        // to, as the temporary directory usually is. MaxStartups is raised so that many logins at
        // once are not dropped.
        config << "HostKey " << hostKeyPath().string() << "\nAuthorizedKeysFile "
               << (folder_ / "authorized_keys").string() << "\nPidFile "
               << (folder_ / "sshd.pid").string()
               << "\nStrictModes no\nUsePAM no\nKbdInteractiveAuthentication no\n"
                  "LogLevel DEBUG3\nPermitRootLogin yes\nPrintMotd no\nPrintLastLog no\n"
                  "MaxStartups 100\n";
        // Sessions start from an empty home of their own: the machine user's startup files are
        // not ours to run (a stale lock in one made every session wait a minute), and the
        // shells' history stays out of the real home.
        fs::create_directories(folder_ / "home");
        config << "SetEnv HOME=" << (folder_ / "home").string() << "\n";
        if (options_.passwordOnly) {
            config << "PubkeyAuthentication no\nPasswordAuthentication yes\n";
        } else {
            config << "PubkeyAuthentication yes\nPasswordAuthentication no\n";
        }
        // sshd keeps the first value of most keywords, so these lines can add settings but rarely
        // override those above. Coming last also lets them open a Match block without swallowing
        // the fixture's own lines.
        for (const auto& line : options_.extraConfig) {
            config << line << "\n";
        }
    }
    std::error_code ignored;
    // A log left from the previous server would still hold its "listening" line for this port, and
    // start() would return too early.
    fs::remove(folder_ / "sshd.log", ignored);
    // -D keeps sshd in the foreground, so the pid held here is the listener and the sessions are
    // its descendants; -e sends its log to stderr. The path is absolute because sshd insists on
    // that to re-execute itself.
    sshd_.emplace(std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f",
                                           (folder_ / "sshd_config").string()},
                  ProcessOutput{folder_ / "sshd.log"});
}

void LocalSSHD::restart(LocalSSHDOptions options) {
    continueSessions();
    sshd_.reset();
    options_ = std::move(options);
    start(false);
}

// Frozen sessions keep their sockets open, so a client sees a peer that falls silent rather than a
// closed connection.
void LocalSSHD::stopSessions() const {
    if (sshd_ && sshd_->pid() > 0) {
        signalDescendants(sshd_->pid(), SIGSTOP);
    }
}

void LocalSSHD::killSessions() const {
    if (sshd_ && sshd_->pid() > 0) {
        signalDescendants(sshd_->pid(), SIGKILL);
    }
}

void LocalSSHD::continueSessions() const {
    if (sshd_ && sshd_->pid() > 0) {
        signalDescendants(sshd_->pid(), SIGCONT);
    }
}

// `port` can lead through something in between, such as a TCPRelay; without it the command goes
// straight to the server.
int LocalSSHD::run(const std::string& command, std::optional<std::uint16_t> port) const {
    return SpawnedProcess::run({"ssh", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                                "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-i",
                                (folder_ / "user-fixture").string(), "-p",
                                std::to_string(port.value_or(port_)), userName() + "@127.0.0.1",
                                command});
}

// Only the key named "fixture" is authorized by launch(); any other has to be listed in the
// options' authorizedKeys. Use a name once per folder, as ssh-keygen asks before it overwrites a
// file. With `bits` at 0 the type's default size applies.
fs::path LocalSSHD::makeUserKey(const std::string& name, const std::string& type, int bits) const {
    const auto path = folder_ / ("user-" + name);
    std::vector<std::string> arguments{"ssh-keygen", "-q", "-t", type,
                                       "-N",         "",   "-f", path.string()};
    if (bits > 0) {
        arguments.push_back("-b");
        arguments.push_back(std::to_string(bits));
    }
    SpawnedProcess::run(arguments);
    return path;
}

} // namespace nerim::test
