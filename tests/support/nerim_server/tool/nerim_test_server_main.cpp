// The Nerim test server as a program, for benchmarks and manual runs: listens on 127.0.0.1 at
// the given port (a free one without --port or with 0), accepts the keys of an authorized-keys
// file, prints its port and certificate fingerprint, and serves until SIGINT or SIGTERM, when
// it closes its connections so that clients learn of the end at once. With --state-dir it
// keeps its certificate and key in that folder, so a restarted server is the same host to its
// clients. A terminal is served as the semantic state (a state after its output), or with
// --raw-output as plain output without offering the semantic state.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <core/identity/nerim_known_hosts.h>
#include <support/nerim_test_server.h>
#include <support/nerim_test_server_serving.h>

namespace {

constexpr const char* usage =
    "usage: nerim_test_server --authorized-keys FILE [--port N] [--state-dir DIR] "
    "[--raw-output]\n";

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

std::optional<std::string> readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written to a new file of `mode`, then renamed into place, so a reader never sees half of it.
bool writeNew(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    const std::filesystem::path partial = path.string() + ".partial";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    return written && !error;
}

// The certificate and key a state folder keeps.
struct KeptIdentity {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

} // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::string keys;
    std::optional<std::filesystem::path> stateDir;
    bool rawOutput = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--raw-output") {
            rawOutput = true;
            continue;
        }
        if (option != "--port" && option != "--authorized-keys" && option != "--state-dir") {
            std::cerr << "nerim_test_server: unknown option " << option << "\n" << usage;
            return 2;
        }
        if (i + 1 >= argc) {
            std::cerr << usage;
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--port") {
            auto parsed = parsePort(value);
            if (!parsed) {
                std::cerr << "nerim_test_server: not a port: " << value << "\n";
                return 2;
            }
            port = *parsed;
        } else if (option == "--authorized-keys") {
            keys = value;
        } else {
            stateDir = value;
        }
    }
    if (keys.empty()) {
        std::cerr << usage;
        return 2;
    }
    nerim::test::NerimTestServerConfig config;
    nerim::test::serveTerminalsAs(rawOutput ? nerim::test::TerminalServing::rawOutput
                                            : nerim::test::TerminalServing::semanticState,
                                  config);
    // As a current server does: whole project trees are watched, not only the open files.
    config.watchSupport = nerim::test::WatchSupport::recursiveEvents;
    config.quic.port = port;
    // A long run keeps uploads in their files only.
    config.recordChunkData = false;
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
    std::optional<KeptIdentity> kept;
    bool keptBefore = false;
    if (stateDir) {
        std::error_code error;
        std::filesystem::create_directories(*stateDir, error);
        if (error || ::chmod(stateDir->c_str(), 0700) != 0) {
            std::cerr << "nerim_test_server: cannot use " << stateDir->string() << "\n";
            return 2;
        }
        kept = KeptIdentity{*stateDir / "certificate.pem", *stateDir / "key.pem"};
        auto certificate = readWhole(kept->certificate);
        auto key = readWhole(kept->key);
        if (certificate.has_value() != key.has_value()) {
            std::cerr << "nerim_test_server: " << stateDir->string()
                      << " holds only one of certificate.pem and key.pem\n";
            return 2;
        }
        if (certificate) {
            config.quic.certificate_pem = std::move(*certificate);
            config.quic.key_pem = std::move(*key);
            keptBefore = true;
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
    if (kept && !keptBefore &&
        !(writeNew(kept->key, server.keyPEM(), 0600) &&
          writeNew(kept->certificate, server.certificatePEM(), 0644))) {
        std::cerr << "nerim_test_server: cannot write " << stateDir->string() << "\n";
        return 1;
    }
    std::cout << "port " << server.port() << "\n"
              << "fingerprint " << nerim::NerimKnownHosts::fingerprint(server.certificateDER())
              << "\n"
              << "files " << server.fileRoot().string() << "\n"
              << std::flush;
    int received = 0;
    sigwait(&signals, &received);
    server.dropConnections(nerim::test::ConnectionDrop::close);
    return 0;
}
