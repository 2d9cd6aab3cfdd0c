#pragma once

#include <memory>

#include <core/ssh/nerim_ssh_client.h>
#include <core/ssh/nerim_ssh_environment.h>
#include <ui/model/nerim_host_workspace_services.h>

namespace nerim {

// The SSH client as the host workspace reaches it.
// Thread safety: as NerimSSHClient's.
class NerimSSHConnection final : public NerimSSHConnecting {
public:
    explicit NerimSSHConnection(std::shared_ptr<NerimSSHClient> client)
        : client_(std::move(client)) {}

    asio::awaitable<void> close() override;
    asio::awaitable<std::shared_ptr<NerimTerminalAttaching>>
    openShell(std::string name, std::int32_t rows, std::int32_t columns) override;
    asio::awaitable<std::exception_ptr> closed() override;
    std::shared_ptr<NerimSSHClient> files() const override { return client_; }

    const std::shared_ptr<NerimSSHClient>& client() const { return client_; }

private:
    std::shared_ptr<NerimSSHClient> client_;
};

// The connector of the application: NerimSSHClient::connect in the given environment.
NerimSSHConnector makeSSHConnector(NerimSSHEnvironment environment);

} // namespace nerim
