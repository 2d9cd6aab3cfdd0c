#pragma once

#include <chrono>
#include <memory>

#include <asio/any_io_executor.hpp>

#include <core/ssh/nerim_ssh_known_host_keys.h>

namespace nerim {

// The time limits of one SSH connection. Tests shrink them; the defaults are the product's.
struct NerimSSHTimings {
    std::chrono::milliseconds lookupAndTCP{15'000};     // name lookup and TCP connect together
    std::chrono::milliseconds handshakeAndAuth{20'000}; // key exchange and authentication
    std::chrono::milliseconds channelRequest{15'000};   // each of channel open, pty, shell
    std::chrono::milliseconds keepaliveAfter{15'000};   // silence before a keepalive request
    std::chrono::milliseconds lossAfter{45'000};        // silence that counts as a lost connection
    // Silence of an SFTP channel while a request waits for its reply: the operation times out.
    std::chrono::milliseconds sftpReplySilence{60'000};
};

// What every SSH connection of the application shares.
struct NerimSSHEnvironment {
    // The core executor: the shell attachments' strands run on it.
    asio::any_io_executor coreExecutor;
    std::shared_ptr<NerimSSHKnownHostKeys> hostKeys;
    NerimSSHTimings timings;
};

} // namespace nerim
