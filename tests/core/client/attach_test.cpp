/*
 * Covers the client's attach call from both sides: a real shell whose output comes back through
 * the attachment, replies and IDs that the client must refuse, and a client that has already
 * disconnected. The working path is spawn, attach, sendInput, then nextEvent until the expected
 * text has arrived. The refusals are checked by the exact text of the error, which shows which
 * check stopped the attach.
 */
#include "client_fixture.h"

namespace nerim {
namespace {

using testing::ClientFixture;

class Attach : public ClientFixture {};

TEST_F(Attach, AWritableAttachmentStreamsTheShellsOutput) {
    startServer();
    connect();
    const std::string workspace = server->defaultWorkspaceID();
    auto terminal = run([this, workspace]() {
        return client->spawn(workspace,
                             NerimSpawnOptions{"sh", {"/bin/sh"}, "", 24, 80, "xterm-256color"});
    });
    auto attachment = run([this, terminal, workspace]() {
        return client->attach(terminal.id, workspace, false, false, "", false);
    });
    EXPECT_TRUE(attachment->writable());
    EXPECT_FALSE(attachment->parameters().leaseID.empty());
    EXPECT_FALSE(attachment->parameters().attachmentID.empty());
    EXPECT_EQ(attachment->parameters().inputLeaseVersion, 1u);
    // The shell has to work out the sum. The terminal may echo the typed line, but that holds
    // $((6*7)) and not 42, so finding nerim-42 proves that the command ran.
    run([attachment]() { return attachment->sendInput("echo nerim-$((6*7))\n"); });
    std::string output;
    // Output arrives in pieces of any size, so the marker may be split between two events and is
    // searched for in the collected text. An empty event fails the test instead of looping on, and
    // run limits each wait.
    while (output.find("nerim-42") == std::string::npos) {
        auto event = run([attachment]() { return attachment->nextEvent(); });
        ASSERT_TRUE(event);
        output += event->output();
    }
    auto listed = run(
        [this, workspace, terminal]() { return client->listAttachments(workspace, terminal.id); });
    // The server must list this one attachment, under the ID that the client was given.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, attachment->parameters().attachmentID);
}

TEST_F(Attach, ReplyChecksCloseTheStream) {
    test::NerimTestServerConfig config;
    // Answers each attach with the same faulty reply and leaves other requests to the server. The
    // terminal in the calls below is never spawned, as this reply takes its place.
    config.replyOverride = [](const v1::Request& request) -> std::optional<v1::Response> {
        if (!request.has_attach()) {
            return std::nullopt;
        }
        v1::Response response;
        auto& reply = *response.mutable_attach();
        reply.mutable_terminal()->set_id(request.attach().terminal_id());
        reply.mutable_terminal()->set_workspace_id(request.attach().workspace_id());
        reply.mutable_terminal()->set_lifecycle(v1::TERMINAL_LIFECYCLE_RUNNING);
        // The contradiction under test: a read-only reply that also carries a lease ID. The viewer
        // role below agrees with read-only, so the lease is what gets refused.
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
    connect();
    const std::string workspace = server->defaultWorkspaceID();
    EXPECT_EQ(errorText([this, workspace]() {
                  return client->attach("33333333-3333-4333-8333-333333333333", workspace, true,
                                        false, "", false);
              }),
              "unexpected Nerim message: read-only attachment received writable lease metadata");
    // The upper-case A at the end is a valid hex digit, but the canonical form of a UUID is lower
    // case, so the ID is refused for its spelling.
    EXPECT_EQ(errorText([this, workspace]() {
                  return client->attach("33333333-3333-4333-8333-33333333333A", workspace, true,
                                        false, "", false);
              }),
              "unexpected Nerim message: terminal ID is not a canonical UUID");
}

TEST_F(Attach, ADisconnectedClientDoesNotAttach) {
    startServer();
    connect();
    // The client object stays in place after this, so TearDown disconnects it a second time.
    run([this]() { return client->disconnect(); });
    EXPECT_EQ(errorText([this]() {
                  return client->attach("33333333-3333-4333-8333-333333333333", "", false, false,
                                        "", false);
              }),
              "CancellationError");
}

} // namespace
} // namespace nerim
