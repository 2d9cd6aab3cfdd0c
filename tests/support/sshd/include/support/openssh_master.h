#pragma once
// An OpenSSH master connection (ControlMaster) to a LocalSSHD, for benchmarks that time scp,
// sftp, ssh or its port forwarding over a connection that is already open: each command rides on
// the master, so no key exchange or login is in the figure. The master is a child of this process,
// so its CPU time can be read while it runs. Threads: one owner thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <support/local_sshd.h>
#include <support/spawned_process.h>

namespace nerim::test {

class OpenSSHMaster {
public:
    // Starts the master and waits (up to ten seconds) until it is logged in; `cipher` empty
    // keeps OpenSSH's default.
    explicit OpenSSHMaster(const LocalSSHD& sshd, std::string cipher = {});
    ~OpenSSHMaster();
    OpenSSHMaster(const OpenSSHMaster&) = delete;
    OpenSSHMaster& operator=(const OpenSSHMaster&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return master_.pid(); }
    // Copies a local file to a path on the server with scp: its exit status.
    int scpUpload(const std::filesystem::path& local, const std::string& remote) const;
    // Runs sftp with a batch of commands ("put a b", "get b c"): its exit status.
    int sftpBatch(const std::vector<std::string>& commands) const;
    // Has the master forward 127.0.0.1:`localPort` to 127.0.0.1:`targetPort` at the server
    // (ssh -L); its exit status.
    int forwardLocal(std::uint16_t localPort, std::uint16_t targetPort) const;
    // CPU seconds the master has used so far (user and system).
    double masterCpuSeconds() const;

private:
    std::vector<std::string> options() const;

    const LocalSSHD& sshd_;
    std::filesystem::path socket_;
    std::string cipher_;
    SpawnedProcess master_;
    bool ready_ = false;
};

// CPU seconds (user and system) of this process's reaped children so far.
double childrenCpuSeconds();
// CPU seconds (user and system) in a /proc stat file of a process or a thread; 0 when it
// cannot be read.
double statCpuSeconds(const std::filesystem::path& stat);

} // namespace nerim::test
