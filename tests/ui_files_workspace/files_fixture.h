#pragma once

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>

#include <core/hosts/nerim_remote_file_error.h>
#include <core/ssh/nerim_ssh_environment.h>
#include <protocol/nerim_protocol_error.h>
#include <support/local_sshd.h>
#include <ui/files/model/nerim_remote_directory_cache_error.h>
#include <ui/files/workspace/nerim_remote_file_access_makers.h>
#include <ui/model/nerim_ssh_connection.h>

#include "../ui_model/workspace_fixture.h"

namespace nerim::testing {

using test::RequestContext;

// How an operation ended, as one comparable text: "ok", "cancelled", "server:<code>",
// "remote:<kind>", "cache:<kind>", "fs:<error message>" or "other:<what>".
inline std::string outcomeText(std::exception_ptr error) {
    if (!error) {
        return "ok";
    }
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const NerimProtocolError& refusal) {
        if (refusal.kind() == NerimProtocolError::Kind::server) {
            return "server:" + refusal.code();
        }
        return std::string("protocol:") + refusal.what();
    } catch (const NerimRemoteFileError& failure) {
        using K = NerimRemoteFileError::Kind;
        switch (failure.kind()) {
        case K::disconnected:
            return "remote:disconnected";
        case K::unsupportedServer:
            return "remote:unsupportedServer";
        case K::invalidTransferResponse:
            return "remote:invalidTransferResponse";
        case K::localFileChanged:
            return "remote:localFileChanged";
        case K::checksumMismatch:
            return "remote:checksumMismatch";
        }
    } catch (const NerimRemoteDirectoryCacheError& failure) {
        return failure.kind() == NerimRemoteDirectoryCacheError::Kind::capacity
                   ? "cache:capacity"
                   : "cache:repeatedCursor";
    } catch (const std::filesystem::filesystem_error& failure) {
        return "fs:" + failure.code().message();
    } catch (const std::exception& other) {
        return std::string("other:") + other.what();
    }
    return "other";
}

// Runs the operation and tells how it ended, as outcomeText does.
template <class F>
asio::awaitable<std::string> outcomeOf(F operation) {
    std::exception_ptr error;
    try {
        co_await operation();
    } catch (...) {
        error = std::current_exception();
    }
    co_return outcomeText(error);
}

inline std::string fileContent(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Bytes that differ from offset to offset, so a misplaced chunk shows.
inline std::string patternBytes(std::size_t size, unsigned seed = 7) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1'103'515'245u + 12'345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A workspace whose file operations the tests run and judge by how they ended.
class FilesFixture : public WorkspaceFixture {
protected:
    FilesFixture() { fileAccess = nerimRemoteFileAccessMakers(); }

    // Runs the operation on the main thread and tells how it ended.
    template <class F>
    std::string outcome(F operation) {
        return onMain([operation]() mutable { return outcomeOf(std::move(operation)); });
    }

    // Makes the host an SSH one served by a private OpenSSH sshd with its sftp-server; the
    // workspace's SSH client is the real one. Call before makeWorkspace.
    void useSFTPServer() {
        test::LocalSSHDOptions options;
        options.authorizedKeys = {identity.authorizedKey()};
        options.extraConfig = {"Subsystem sftp /usr/lib/openssh/sftp-server"};
        sshd = std::make_unique<test::LocalSSHD>(options);
        hostKeys = std::make_shared<NerimSSHKnownHostKeys>(
            std::make_shared<UserDefaults>(knownHostsFile.parent_path() / "ssh-defaults.json"));
        sshConnector = makeSSHConnector(NerimSSHEnvironment{core.executor(), hostKeys, {}});
        hostPort = sshd->port();
        hostUsername = test::LocalSSHD::userName();
    }

    void TearDown() override {
        WorkspaceFixture::TearDown();
        sshd.reset();
    }

    std::unique_ptr<test::LocalSSHD> sshd;
    std::shared_ptr<NerimSSHKnownHostKeys> hostKeys;
};

// A connected workspace of a Nerim host over real QUIC, its reconnect loop on the real clock.
class NerimFilesFixture : public FilesFixture {
protected:
    void SetUp() override {
        FilesFixture::SetUp();
        workspaceClock = &core.continuousClock();
        startServer();
        makeWorkspace();
        connectWorkspace();
        local = std::filesystem::path(knownHostsFile).parent_path() / "local";
        std::filesystem::create_directories(local);
    }

    // Starts the operation on the main thread; `result` is set when it ends.
    template <class F>
    void startOutcome(F operation, std::shared_ptr<std::string> result,
                      std::shared_ptr<std::atomic<bool>> done) {
        start([operation, result, done]() mutable -> asio::awaitable<void> {
            *result = co_await outcomeOf(std::move(operation));
            done->store(true);
        });
    }

    // The connections (0-based) that carried requests of the command, in order of arrival.
    std::vector<std::size_t> connectionsOf(v1::Request::CommandCase command) const {
        std::vector<std::size_t> connections;
        for (const auto& frame : server->receivedFrames()) {
            if (frame.message.has_request() && frame.message.request().command_case() == command) {
                connections.push_back(frame.connection);
            }
        }
        return connections;
    }
    std::vector<v1::Request> requestsFor(v1::Request::CommandCase command) const {
        std::vector<v1::Request> requests;
        for (const auto& frame : server->receivedFrames()) {
            if (frame.message.has_request() && frame.message.request().command_case() == command) {
                requests.push_back(frame.message.request());
            }
        }
        return requests;
    }

    // The command's first request is left unanswered (its effect, if any, made by `effect`):
    // its answer is lost with the connection. Later ones go to the server's own handler.
    void holdFirstRequest(v1::Request::CommandCase command,
                          std::function<void(const v1::Request&)> effect = {}) {
        auto original = server->handler(command);
        auto held = std::make_shared<std::atomic<bool>>(false);
        server->registerHandler(command, [original, effect, held](RequestContext& context) {
            if (!held->exchange(true)) {
                if (effect) {
                    effect(context.request());
                }
                return;
            }
            original(context);
        });
    }

public:
    // The local path of a served file.
    std::filesystem::path remote(const std::string& path) const {
        return server->fileRoot() / path;
    }

protected:
    std::filesystem::path local;
};

} // namespace nerim::testing
