#pragma once
// A private OpenSSH sshd on 127.0.0.1 at a free port, with a generated host key and one
// generated user key it accepts, in a private folder removed with the object. For tests and
// benchmarks that need a real SSH peer.
// Threads: one owner thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <support/spawned_process.h>

namespace nerim::test {

class LocalSSHD {
public:
    // Waits until a login succeeds (about five seconds at most).
    LocalSSHD();
    ~LocalSSHD();
    LocalSSHD(const LocalSSHD&) = delete;
    LocalSSHD& operator=(const LocalSSHD&) = delete;

    std::uint16_t port() const { return port_; }
    // Runs `command` through ssh as the current user on 127.0.0.1 at `port` (the sshd's own by
    // default, or one that leads to it): ssh's exit status.
    int run(const std::string& command, std::optional<std::uint16_t> port = std::nullopt) const;

private:
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    std::optional<SpawnedProcess> sshd_;
};

} // namespace nerim::test
