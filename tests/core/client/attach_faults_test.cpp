// GCC 12 takes the inlined frame allocation of Asio's awaitable in the attach grant's one-shot
// continuation for a mismatched new/delete pair, a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// A credential that cannot be stored after the attach is an error the caller sees, never the
// silent task cancellation: a writable grant to a read-only attach, and a stale credential.

#include <core/platform/cancellation.h>
#include <protocol/session_record_checks.h>

#include "recovery_fixture.h"

namespace nerim {
namespace {

using testing::RecoveryFixture;

// Splits an attach into its two steps, the grant and the storing of its credential, so that a test
// can change the stored record in between.
class AttachFaults : public RecoveryFixture {
protected:
    // Returns the grant without storing its credential. The grant's stream is open, and the test
    // has to close it.
    NerimTerminalAttachGrant attach(const std::string& terminalID, bool readOnly) {
        const std::string workspace = server->defaultWorkspaceID();
        return run([this, terminalID, workspace, readOnly]() {
            return client->requestAttach(terminalID, workspace, readOnly, false, "", false);
        });
    }

    // What storing the grant's credential threw: the protocol error's text, "cancellation",
    // or "<no error>".
    std::string storeError(const NerimTerminalAttachGrant& grant) {
        try {
            // An error thrown inside the coroutine comes out of run on the test's thread. The
            // specific types are caught before std::exception, so that a cancellation is told
            // apart from other errors.
            run([this, grant]() { return client->storeAttachCredential(grant); });
        } catch (const CancellationError&) {
            return "cancellation";
        } catch (const NerimProtocolError& error) {
            // The kind is checked here because the caller gets nothing but the text.
            EXPECT_EQ(error.kind(), NerimProtocolError::Kind::unexpectedMessage);
            return error.what();
        } catch (const std::exception& error) {
            return std::string("other: ") + error.what();
        }
        return "<no error>";
    }
};

// A server that answers a read-only attach with a well-formed writable grant.
std::optional<v1::Response> writableGrantToReadOnly(const v1::Request& request) {
    // An empty optional leaves the request to the server's normal handling, so the handshake and
    // the spawn still work while this override is installed.
    if (!request.has_attach() || !request.attach().read_only()) {
        return std::nullopt;
    }
    const auto& attach = request.attach();
    v1::Response response;
    auto& reply = *response.mutable_attach();
    // The IDs are echoed from the request here and in the attachment below, so the reply fits the
    // terminal asked for. The controller role, the lease, the resume token and the recovery
    // generation all agree with read_only being false; the reply contradicts only the request.
    reply.mutable_terminal()->set_id(attach.terminal_id());
    reply.mutable_terminal()->set_workspace_id(attach.workspace_id());
    reply.mutable_terminal()->set_lifecycle(v1::TERMINAL_LIFECYCLE_RUNNING);
    auto& attachment = *reply.mutable_attachment();
    attachment.set_id("55555555-5555-4555-8555-555555555555");
    attachment.set_connection_id("44444444-4444-4444-8444-444444444444");
    attachment.set_workspace_id(attach.workspace_id());
    attachment.set_terminal_id(attach.terminal_id());
    attachment.set_role(v1::ATTACHMENT_ROLE_CONTROLLER);
    attachment.set_state(v1::ATTACHMENT_STATE_LIVE);
    reply.set_read_only(false);
    reply.set_lease_id("66666666-6666-4666-8666-666666666666");
    reply.set_lease_ttl_ms(NerimSessionRecordChecks::minimumLeaseTTLMilliseconds);
    reply.set_resume_token("77777777-7777-4777-8777-777777777777");
    reply.set_recovery_generation(1);
    return response;
}

TEST_F(AttachFaults, AWritableGrantToAReadOnlyAttachIsAnError) {
    test::NerimTestServerConfig config;
    config.replyOverride = writableGrantToReadOnly;
    startServer(std::move(config));
    connect();
    const auto terminal = spawnShell();
    // The attach itself succeeds with the wrong mode, as the next check shows. The refusal comes
    // from the store.
    auto grant = attach(terminal.id, true);
    EXPECT_FALSE(grant.parameters.readOnly);
    EXPECT_EQ(storeError(grant),
              "unexpected Nerim message: read-only attach was granted the input");
    // The refused store must leave nothing behind, or a later attach could find a credential for
    // input that was never asked for.
    EXPECT_FALSE(record(recordKey(server->defaultWorkspaceID(), terminal.id)))
        << "a read-only attach made a record";
    grant.parameters.stream->close();
}

TEST_F(AttachFaults, AStaleCredentialIsAnError) {
    // What happens between the grant and the storing of its credential.
    enum class Change { recordRemoved, laterGenerationStoredFirst, none };
    struct Case {
        const char* name;
        Change change;
        std::string error;
    };
    const Case cases[] = {
        {"the record was removed meanwhile", Change::recordRemoved,
         "unexpected Nerim message: input recovery credential is stale"},
        {"a later grant stored its generation first", Change::laterGenerationStoredFirst,
         "unexpected Nerim message: input recovery credential is stale"},
        {"nothing changed", Change::none, "<no error>"},
    };
    startServer();
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a terminal of its own. The record key is built from the workspace and the
        // terminal, so the cases share one server but no record.
        const auto terminal = spawnShell();
        const std::string key = recordKey(server->defaultWorkspaceID(), terminal.id);
        auto grant = attach(terminal.id, false);
        // The record exists as soon as the grant returns, before storeAttachCredential runs. The
        // store therefore expects to find a record, which is why removing it makes the credential
        // stale.
        ASSERT_TRUE(record(key)) << "the writable attach made no record";
        switch (c.change) {
        case Change::recordRemoved:
            recoveryStore->removeRecord(key);
            break;
        // The second attach gets a higher generation and stores first. If the first grant could
        // still store afterwards, its older token would replace the newer one.
        case Change::laterGenerationStoredFirst: {
            grant.parameters.stream->close(); // the first attachment ends before its store
            auto later = attach(terminal.id, false);
            // Without a higher generation the case would not show that an older grant loses.
            ASSERT_GT(later.recoveryGeneration, grant.recoveryGeneration);
            EXPECT_EQ(storeError(later), "<no error>");
            later.parameters.stream->close();
            break;
        }
        case Change::none:
            break;
        }
        // In every case the first grant is the last to store.
        EXPECT_EQ(storeError(grant), c.error);
        if (c.change == Change::none) {
            EXPECT_EQ(record(key)->token, grant.parameters.resumeToken);
        }
        // In the case with the later grant this stream was closed before, so close is called on it
        // twice.
        grant.parameters.stream->close();
    }
}

} // namespace
} // namespace nerim
