/*
 * Runs the OpenSSH client tools over one shared connection and reads CPU times of processes. The
 * constructor spawns `ssh -M -N` and polls it with `-O check`; later commands are built from the
 * same options, and the common ControlPath is how they find the master. The destructor asks the
 * master to exit through that socket, so the LocalSSHD and its folder must outlive this object.
 */
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include <support/openssh_master.h>

namespace nerim::test {

namespace fs = std::filesystem;

namespace {

// Flag and value are separate elements, which lets sshOptions() swap the port flag alone.
// BatchMode makes a failed login end with an error instead of a prompt.
std::vector<std::string> baseOptions(const LocalSSHD& sshd, const fs::path& socket,
                                     const std::string& cipher) {
    std::vector<std::string> options{"-o", "BatchMode=yes",
                                     "-o", "StrictHostKeyChecking=no",
                                     "-o", "UserKnownHostsFile=/dev/null",
                                     "-o", "LogLevel=ERROR",
                                     "-o", "ControlPath=" + socket.string(),
                                     "-i", (sshd.folder() / "user-fixture").string(),
                                     "-P", std::to_string(sshd.port())};
    if (!cipher.empty()) {
        options.insert(options.end(), {"-o", "Ciphers=" + cipher});
    }
    return options;
}

// ssh takes the port with -p, scp and sftp with -P.
std::vector<std::string> sshOptions(std::vector<std::string> options) {
    // Compares whole elements, so a path that merely contains "-P" is left as it is.
    for (auto& option : options) {
        if (option == "-P") {
            option = "-p";
        }
    }
    return options;
}

// Keeps the order of the parts, so that the options come before the destination on the command
// line.
std::vector<std::string> joined(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

} // namespace

// master_ is built from options(), which reads sshd_, socket_ and cipher_. This works because the
// class declares those three before master_; keep that order.
OpenSSHMaster::OpenSSHMaster(const LocalSSHD& sshd, std::string cipher)
    : sshd_(sshd), socket_(sshd.folder() / "master.sock"), cipher_(std::move(cipher)),
      master_(joined(joined({"ssh", "-M", "-N"}, sshOptions(options())),
                     {LocalSSHD::userName() + "@127.0.0.1"})) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // The check fails until the master answers on its socket, which it opens after login. If
        // the deadline passes first, ready_ stays false and the caller has to test it.
        if (SpawnedProcess::run(joined(joined({"ssh"}, sshOptions(options())),
                                       {"-O", "check", LocalSSHD::userName() + "@127.0.0.1"})) ==
            0) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Runs before the members are destroyed, so the socket path is still there and the master can
// close its connection before master_ goes. If there is no master to answer, the command fails and
// its status is ignored.
OpenSSHMaster::~OpenSSHMaster() {
    SpawnedProcess::run(joined(joined({"ssh"}, sshOptions(options())),
                               {"-O", "exit", LocalSSHD::userName() + "@127.0.0.1"}));
}

std::vector<std::string> OpenSSHMaster::options() const {
    return baseOptions(sshd_, socket_, cipher_);
}

int OpenSSHMaster::scpUpload(const fs::path& local, const std::string& remote) const {
    return SpawnedProcess::run(
        joined(joined({"scp", "-q"}, options()),
               {local.string(), LocalSSHD::userName() + "@127.0.0.1:" + remote}));
}

int OpenSSHMaster::sftpBatch(const std::vector<std::string>& commands) const {
    // One fixed file per server folder, rewritten by each call, so batches on the same server must
    // not overlap. The block closes it before sftp reads it.
    const fs::path batch = sshd_.folder() / "sftp-batch";
    {
        std::ofstream out(batch);
        for (const auto& command : commands) {
            out << command << "\n";
        }
    }
    return SpawnedProcess::run(joined(joined({"sftp", "-q", "-b", batch.string()}, options()),
                                      {LocalSSHD::userName() + "@127.0.0.1"}));
}

int OpenSSHMaster::forwardLocal(std::uint16_t localPort, std::uint16_t targetPort) const {
    const std::string forward =
        "127.0.0.1:" + std::to_string(localPort) + ":127.0.0.1:" + std::to_string(targetPort);
    return SpawnedProcess::run(
        joined(joined({"ssh"}, sshOptions(options())),
               {"-O", "forward", "-L", forward, LocalSSHD::userName() + "@127.0.0.1"}));
}

double OpenSSHMaster::masterCpuSeconds() const {
    return statCpuSeconds("/proc/" + std::to_string(master_.pid()) + "/stat");
}

double statCpuSeconds(const fs::path& path) {
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    // Also catches an unreadable file, whose line is empty.
    if (close == std::string::npos || close + 2 > line.size()) {
        return 0;
    }
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // The text starts at field 3, the state. Skipping 11 fields leaves 14 and 15, the user and
    // system ticks: 250 and 50 at 100 ticks a second make 3.0 seconds. A line that is too short
    // leaves both at 0.
    for (int i = 0; i < 11; ++i) {
        fields >> field;
    }
    double user = 0;
    double system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A child counts only once it has been waited for, so a running master is not in the sum. To time
// one command, take the difference of two calls.
double childrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace nerim::test
