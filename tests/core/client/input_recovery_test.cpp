// GCC 12 takes the inlined frame allocation of Asio's awaitable in the attach grant's one-shot
// continuation for a mismatched new/delete pair, a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Input recovery against the real vault: the credential a writable attach stores, the resume
// that offers it, the lease conflict that discards it, another scope that never finds it, and
// the close that removes it.

#include <protocol/protocol_capability.h>

#include "recovery_fixture.h"

namespace nerim {
namespace {

using testing::RecoveryFixture;

using InputRecovery = RecoveryFixture;

TEST_F(InputRecovery, AStoredCredentialIsOfferedByTheNextResumeAndCloseRemovesIt) {
    startServer();
    connect();
    EXPECT_FALSE(storageUnavailable());
    const std::string instanceID = vault().instanceID;
    ASSERT_FALSE(instanceID.empty()) << "connecting did not create the vault";

    const auto terminal = spawnShell();
    const std::string workspace = server->defaultWorkspaceID();
    const std::string key = recordKey(workspace, terminal.id);
    EXPECT_FALSE(record(key)) << "a record before any attach";

    const auto grant = attachAndStore(terminal.id);
    EXPECT_FALSE(grant.parameters.readOnly);
    ASSERT_EQ(attachRequests().size(), 1u);
    EXPECT_EQ(attachRequests()[0].client_instance_id(), instanceID);
    auto stored = record(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->token, grant.parameters.resumeToken);
    EXPECT_EQ(stored->generation, grant.recoveryGeneration);
    EXPECT_NE(stored->generation, 0u);

    // A later connection of the same user resumes the input with the stored token.
    reconnect();
    auto resumed = attach(terminal.id, true, true);
    auto requests = attachRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].read_only());
    EXPECT_EQ(requests[1].resume_token(), grant.parameters.resumeToken);
    EXPECT_EQ(requests[1].client_instance_id(), instanceID);
    EXPECT_FALSE(resumed.parameters.readOnly);
    run([this, resumed]() { return client->storeAttachCredential(resumed); });
    EXPECT_EQ(record(key)->token, resumed.parameters.resumeToken);
    EXPECT_EQ(record(key)->generation, resumed.recoveryGeneration);
    resumed.parameters.stream->close();

    run([this, terminal, workspace]() { return client->closeTerminal(terminal.id, workspace); });
    EXPECT_FALSE(record(key)) << "closing the terminal left its record";
    EXPECT_EQ(vault().instanceID, instanceID);
}

TEST_F(InputRecovery, ALeaseConflictOnResumeDiscardsTheTokenAndAttachesReadOnly) {
    test::NerimTestServerConfig config;
    config.replyOverride = [](const v1::Request& request) -> std::optional<v1::Response> {
        if (!request.has_attach() || request.attach().resume_token().empty()) {
            return std::nullopt;
        }
        v1::Response response;
        response.mutable_error()->set_code("lease_conflict");
        response.mutable_error()->set_message("another client holds the input");
        return response;
    };
    startServer(std::move(config));
    connect();
    const auto terminal = spawnShell();
    const std::string key = recordKey(server->defaultWorkspaceID(), terminal.id);
    const auto first = attachAndStore(terminal.id);
    ASSERT_EQ(record(key)->token, first.parameters.resumeToken);

    reconnect();
    auto fallback = attach(terminal.id, true, true);
    EXPECT_TRUE(fallback.parameters.readOnly);
    auto requests = attachRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].resume_token(), first.parameters.resumeToken);
    EXPECT_TRUE(requests[2].read_only());
    EXPECT_TRUE(requests[2].resume_token().empty());
    auto discarded = record(key);
    ASSERT_TRUE(discarded) << "the conflict removed the record instead of its token";
    EXPECT_FALSE(discarded->token);
    fallback.parameters.stream->close();

    // With the token gone, the next resume asks read-only and offers nothing.
    auto again = attach(terminal.id, true, true);
    requests = attachRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_TRUE(requests[3].read_only());
    EXPECT_TRUE(requests[3].resume_token().empty());
    again.parameters.stream->close();
}

TEST_F(InputRecovery, AnotherUserNameIsAnotherScope) {
    startServer();
    connect();
    const auto terminal = spawnShell();
    attachAndStore(terminal.id);

    reconnect("someone-else");
    auto other = attach(terminal.id, true, true);
    auto requests = attachRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].read_only());
    EXPECT_TRUE(requests[1].resume_token().empty());
    EXPECT_TRUE(other.parameters.readOnly);
    other.parameters.stream->close();
    // A resume never creates a record; the first user's record is untouched.
    EXPECT_FALSE(record(recordKey(server->defaultWorkspaceID(), terminal.id, "someone-else")));
    EXPECT_TRUE(record(recordKey(server->defaultWorkspaceID(), terminal.id))->token);
}

// Against a server without input resume the vault is never used: no instance id is sent and no
// record is made, even for a writable attach.
TEST_F(InputRecovery, WithoutInputResumeTheVaultIsLeftAlone) {
    test::NerimTestServerConfig config;
    config.support = test::NerimTestServer::fullSupport();
    std::erase_if(config.support.capabilities, [](const NerimCapabilityRange& range) {
        return range.name == NerimProtocolCapability::inputResume;
    });
    startServer(std::move(config));
    connect();
    EXPECT_FALSE(storageUnavailable());
    const auto terminal = spawnShell();
    auto grant = attach(terminal.id, false, false);
    EXPECT_FALSE(grant.parameters.readOnly);
    EXPECT_FALSE(grant.storesCredential);
    run([this, grant]() { return client->storeAttachCredential(grant); });
    grant.parameters.stream->close();
    ASSERT_EQ(attachRequests().size(), 1u);
    EXPECT_TRUE(attachRequests()[0].client_instance_id().empty());
    EXPECT_FALSE(recoveryStore->readData()) << "the vault was created";
}

} // namespace
} // namespace nerim
