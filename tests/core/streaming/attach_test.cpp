/*
 * Checks how a client attaches to a terminal: a writable attachment streams output, a
 * contradictory or malformed reply is rejected, and a disconnected client gets nothing. Each test
 * starts a test server and connects an attacher before it attaches, in that order. Failures are
 * compared by their text.
 */
#include "terminal_attachment_fixture.h"

namespace nerim {
namespace {

using testing::AttachmentFixture;

class Attach : public AttachmentFixture {};

TEST_F(Attach, AWritableAttachmentStreamsTheShellsOutput) {
    startServer();
    connectAttacher();
    const std::string workspace = server->defaultWorkspaceID();
    const std::string terminal = spawnTerminal();
    auto attachment = attach(terminal);
    EXPECT_FALSE(attachment->readOnly());
    EXPECT_TRUE(run([attachment]() { return attachment->isWritable(); }));
    EXPECT_FALSE(run([attachment]() { return attachment->currentLeaseID(); }).empty());
    EXPECT_FALSE(attachment->attachmentID().empty());
    EXPECT_NE(attachment->latencyTraceID(), 0u);
    // A new writable attachment starts at lease version 1.
    EXPECT_EQ(attachment->inputLeaseVersion(), 1u);
    run([attachment]() { return attachment->send("echo nerim-$((6*7))\n"); });
    outputUntil(attachment, "nerim-42");
    // Asks the server for its own list, to confirm that it knows exactly this one attachment under
    // the same ID.
    auto listed =
        run([this, workspace, terminal]() { return client->listAttachments(workspace, terminal); });
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, attachment->attachmentID());
}

TEST_F(Attach, ReplyChecksCloseTheStream) {
    test::NerimTestServerConfig config;
    config.replyOverride = [](const v1::Request& request) -> std::optional<v1::Response> {
        if (!request.has_attach()) {
            // Returning nothing leaves a request to the server's normal handling, so connecting
            // still works and only attach replies are replaced.
            return std::nullopt;
        }
        v1::Response response;
        auto& reply = *response.mutable_attach();
        reply.mutable_terminal()->set_id(request.attach().terminal_id());
        reply.mutable_terminal()->set_workspace_id(request.attach().workspace_id());
        reply.mutable_terminal()->set_lifecycle(v1::TERMINAL_LIFECYCLE_RUNNING);
        // The one contradiction in the reply: it is read-only yet carries a lease ID. The terminal
        // and workspace IDs are copied from the request so that they match.
        reply.set_read_only(true);
        reply.set_lease_id("lease");
        auto& a = *reply.mutable_attachment();
        a.set_id("55555555-5555-4555-8555-555555555555");
        a.set_connection_id("44444444-4444-4444-8444-444444444444");
        a.set_workspace_id(request.attach().workspace_id());
        a.set_terminal_id(request.attach().terminal_id());
        a.set_role(v1::ATTACHMENT_ROLE_VIEWER);
        a.set_state(v1::ATTACHMENT_STATE_LIVE);
        return response;
    };
    startServer(std::move(config));
    connectAttacher();
    const std::string workspace = server->defaultWorkspaceID();
    EXPECT_EQ(errorText([this, workspace]() {
                  return attacher->attach("33333333-3333-4333-8333-333333333333", workspace, true,
                                          false, "", false);
              }),
              "unexpected Nerim message: read-only attachment received writable lease metadata");
    // The same call, but the ID ends in a capital A. The reply still carries the forbidden lease,
    // yet the error names the ID, so the spelling is checked before the lease.
    EXPECT_EQ(errorText([this, workspace]() {
                  return attacher->attach("33333333-3333-4333-8333-33333333333A", workspace, true,
                                          false, "", false);
              }),
              "unexpected Nerim message: terminal ID is not a canonical UUID");
}

TEST_F(Attach, ADisconnectedClientDoesNotAttach) {
    startServer();
    connectAttacher();
    // Disconnects the client after the attacher is set up; the attach must then end as a
    // cancellation, not as a message error.
    run([this]() { return client->disconnect(); });
    EXPECT_EQ(errorText([this]() {
                  return attacher->attach("33333333-3333-4333-8333-333333333333", "", false, false,
                                          "", false);
              }),
              "CancellationError");
}

} // namespace
} // namespace nerim
