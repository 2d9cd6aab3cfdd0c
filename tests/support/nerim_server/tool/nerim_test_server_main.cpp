// The Nerim test server as a program, for benchmarks and manual runs: listens on 127.0.0.1 at
// the given port (a free one without --port or with 0), accepts the keys of an authorized-keys
// file, prints its port and certificate fingerprint, and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include <core/identity/nerim_known_hosts.h>
#include <support/nerim_test_server.h>

namespace {

constexpr const char* usage = "usage: nerim_test_server --authorized-keys FILE [--port N]\n";

// A decimal UDP port, 0 to 65535, and nothing else.
std::optional<std::uint16_t> parsePort(const std::string& text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(text);
    if (value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::string keys;
    if (argc % 2 == 0) {
        std::cerr << usage;
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port") {
            auto parsed = parsePort(argv[i + 1]);
            if (!parsed) {
                std::cerr << "nerim_test_server: not a port: " << argv[i + 1] << "\n";
                return 2;
            }
            port = *parsed;
        } else if (option == "--authorized-keys") {
            keys = argv[i + 1];
        } else {
            std::cerr << "nerim_test_server: unknown option " << option << "\n" << usage;
            return 2;
        }
    }
    if (keys.empty()) {
        std::cerr << usage;
        return 2;
    }
    nerim::test::NerimTestServerConfig config;
    config.support = nerim::test::NerimTestServer::fullSupport();
    // As a current server does: whole project trees are watched, not only the open files.
    config.watchSupport = nerim::test::WatchSupport::recursiveEvents;
    config.quic.port = port;
    std::ifstream in(keys);
    if (!in) {
        std::cerr << "nerim_test_server: cannot read " << keys << "\n";
        return 2;
    }
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') {
            config.authorizedKeys.push_back(line);
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::optional<nerim::test::NerimTestServer> running;
    try {
        running.emplace(std::move(config));
    } catch (const std::exception& error) {
        std::cerr << "nerim_test_server: " << error.what() << "\n";
        return 1;
    }
    auto& server = *running;
    std::cout << "port " << server.port() << "\n"
              << "fingerprint " << nerim::NerimKnownHosts::fingerprint(server.certificateDER())
              << "\n"
              << "files " << server.fileRoot().string() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
