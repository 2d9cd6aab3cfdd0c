#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include <core/client/nerim_client.h>
#include <core/streaming/terminal_attachment.h>
#include <core/streaming/terminal_datagram_router.h>

namespace nerim {

// The streaming side of one connected client: its datagram router, and the attach that turns
// the client's checked grant into a running attachment. Made once per client right after
// connect; the router takes the connection's datagram flow at once. (No datagram can be routed
// before an attachment has registered, so starting here loses nothing.)
// Thread safety: immutable after construction; attach may run on any thread, any number at
// once. Destroying it stops the router.
class NerimTerminalAttacher {
    struct Private {};

public:
    static std::shared_ptr<NerimTerminalAttacher>
    make(std::shared_ptr<NerimClient> client, NerimTerminalAttachmentEnvironment environment);

    NerimTerminalAttacher(Private, std::shared_ptr<NerimClient> client,
                          NerimTerminalAttachmentEnvironment environment);
    ~NerimTerminalAttacher();
    NerimTerminalAttacher(const NerimTerminalAttacher&) = delete;
    NerimTerminalAttacher& operator=(const NerimTerminalAttacher&) = delete;

    // Attaches a terminal (the arguments of NerimClient::requestAttach) and starts the
    // attachment's receiving; registers its datagram route when viewport datagrams are in use.
    asio::awaitable<std::shared_ptr<NerimTerminalAttachment>>
    attach(std::string terminalID, std::string workspaceID, bool readOnly, bool takeover,
           std::string resumeToken, bool resumeInput);

    const std::shared_ptr<NerimClient>& client() const { return client_; }
    const std::shared_ptr<NerimTerminalDatagramRouter>& datagramRouter() const { return router_; }

private:
    const std::shared_ptr<NerimClient> client_;
    const NerimTerminalAttachmentEnvironment environment_;
    const std::shared_ptr<NerimTerminalDatagramRouter> router_;
};

} // namespace nerim
