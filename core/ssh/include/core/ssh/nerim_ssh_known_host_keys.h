#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <core/platform/user_defaults.h>

namespace nerim {

// The trusted SSH host keys: one user-defaults string per endpoint (host:port), written on first
// contact and never replaced. One object per process, shared by every SSH connection, so that
// first contacts to one endpoint are decided one at a time; other processes are kept out by the
// set-if-absent of the user defaults.
// Thread safety: lock-guarded; trust() may run on any thread (it does file I/O).
class NerimSSHKnownHostKeys {
public:
    static constexpr std::string_view keyPrefix = "nerim.ssh-known-host.v1.";

    explicit NerimSSHKnownHostKeys(std::shared_ptr<UserDefaults> defaults);

    // "nerim.ssh-known-host.v1." + endpoint, the endpoint unchanged.
    static std::string defaultsKey(std::string_view endpoint);

    // Accepts `presented` (the OpenSSH one-line key) for the endpoint: stored on first contact,
    // compared exactly afterwards. Throws NerimSSHError::hostKeyChanged when another key (or a
    // value that is not a string) is stored, leaving it untouched.
    void trust(const std::string& endpoint, const std::string& presented);

    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }

private:
    std::shared_ptr<std::mutex> lockFor(const std::string& endpoint);

    std::shared_ptr<UserDefaults> defaults_;
    std::mutex tableLock_;
    std::map<std::string, std::weak_ptr<std::mutex>> endpointLocks_;
};

} // namespace nerim
