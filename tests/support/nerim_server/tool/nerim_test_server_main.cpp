// The Nerim test server as a program, for benchmarks and manual runs: listens on 127.0.0.1
// at a free port (the QUIC test server takes no fixed port yet; --port is accepted for later),
// accepts the keys of an authorized-keys file, prints its port and certificate fingerprint, and
// serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <core/identity/nerim_known_hosts.h>
#include <support/nerim_test_server.h>

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::string keys;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port") {
            port = static_cast<std::uint16_t>(std::stoi(argv[i + 1]));
        } else if (option == "--authorized-keys") {
            keys = argv[i + 1];
        }
    }
    if (keys.empty()) {
        std::cerr << "usage: nerim_test_server --authorized-keys FILE [--port N]\n";
        return 2;
    }
    nerim::test::NerimTestServerConfig config;
    config.support = nerim::test::NerimTestServer::fullSupport();
    static_cast<void>(port); // the QUIC test server binds a free port; printed below
    std::ifstream in(keys);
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
    nerim::test::NerimTestServer server(std::move(config));
    std::cout << "port " << server.port() << "\n"
              << "fingerprint " << nerim::NerimKnownHosts::fingerprint(server.certificateDER())
              << "\n"
              << "files " << server.fileRoot().string() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
