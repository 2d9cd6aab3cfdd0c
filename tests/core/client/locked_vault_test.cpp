// GCC 12 takes the inlined frame allocation of Asio's awaitable in the attach grant's one-shot
// continuation for a mismatched new/delete pair, a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Input recovery with the vault on a locked keyring, as after a screen lock: attaches that can do
// without the vault go on read-only, an attach that must create a record fails before anything
// is sent, a granted credential that cannot be stored is reported, never dropped, and closing a
// terminal still closes it. Each test locks a real gnome-keyring of its own in a child process.

#include <support/private_keyring.h>

#include "recovery_fixture.h"

namespace nerim {
namespace {

class LockedVault : public testing::RecoveryFixture {
protected:
    // The kind of the NerimInputRecoveryError that `body` throws; nothing when it throws none.
    template <class F>
    std::optional<NerimInputRecoveryError::Kind> recoveryErrorOf(F body) {
        try {
            run(std::move(body));
        } catch (const NerimInputRecoveryError& error) {
            EXPECT_STREQ(error.what(), "input recovery storage is unavailable");
            return error.kind();
        }
        return std::nullopt;
    }

    // The host workspace's attaches, each against the locked vault. `instanceID` is what the
    // client holds (empty when the vault was locked at connect); the stored credential must
    // never be offered, since it cannot be read.
    void expectEveryAttachOfTheLockedVault(const std::string& terminalID,
                                           const std::string& instanceID) {
        struct Case {
            const char* situation;
            bool readOnly;
            bool takeover;
            bool resumeInput;
            bool refused; // it must create the terminal's record, so it cannot go on
        };
        const Case cases[] = {
            {"opening the tab of a server terminal", true, false, true, false},
            {"re-attaching a read-only session", true, false, false, false},
            {"re-attaching another session", false, false, true, false},
            {"a shell just spawned", false, false, false, true},
            {"claiming the input", false, true, false, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.situation);
            const std::size_t sent = attachRequests().size();
            const std::string workspace = server->defaultWorkspaceID();
            if (c.refused) {
                EXPECT_EQ(recoveryErrorOf([&]() {
                              return client->requestAttach(terminalID, workspace, c.readOnly,
                                                           c.takeover, "", c.resumeInput);
                          }),
                          NerimInputRecoveryError::Kind::storageUnavailable);
                EXPECT_EQ(attachRequests().size(), sent) << "a refused attach reached the server";
                EXPECT_TRUE(storageUnavailable());
                continue;
            }
            const auto grant = attach(terminalID, c.readOnly, c.resumeInput, c.takeover);
            grant.parameters.stream->close();
            const auto requests = attachRequests();
            ASSERT_EQ(requests.size(), sent + 1);
            const v1::AttachRequest& request = requests.back();
            EXPECT_TRUE(request.read_only());
            EXPECT_TRUE(request.resume_token().empty());
            EXPECT_EQ(request.client_instance_id(), instanceID);
            EXPECT_TRUE(grant.parameters.readOnly);
            EXPECT_EQ(grant.parameters.inputResumeVersion, instanceID.empty() ? 0u : 2u);
            EXPECT_FALSE(grant.storesCredential);
            EXPECT_TRUE(storageUnavailable());
        }
    }
};

// A terminal with a stored credential; then the keyring locks, first under a live connection
// (the instance id was read) and then for a new one (enabling finds the vault locked). Neither
// connection may offer the credential it cannot read, or create a record it cannot store; the
// unlock brings the credential back.
TEST_F(LockedVault, AttachesGoOnReadOnlyUntilTheKeyringIsUnlocked) {
    if (!test::inPrivateKeyringProcess()) {
        return;
    }
    startServer();
    connect();
    ASSERT_FALSE(storageUnavailable());
    const std::string instanceID = vault().instanceID;
    ASSERT_FALSE(instanceID.empty());
    const auto terminal = spawnShell();
    const auto stored = attachAndStore(terminal.id);
    ASSERT_TRUE(record(recordKey(server->defaultWorkspaceID(), terminal.id))->token);

    test::lockPrivateKeyring();
    {
        SCOPED_TRACE("locked under a live connection");
        expectEveryAttachOfTheLockedVault(terminal.id, instanceID);
    }

    reconnect();
    EXPECT_TRUE(storageUnavailable()) << "connecting hid the locked vault";
    {
        SCOPED_TRACE("locked when connecting");
        expectEveryAttachOfTheLockedVault(terminal.id, "");
    }
    for (const auto& request : attachRequests()) {
        EXPECT_NE(request.resume_token(), stored.parameters.resumeToken);
    }

    // Once the keyring is unlocked the next attach reads the vault again: the flag clears and
    // the credential stored before the lock is offered under the same instance id.
    test::unlockPrivateKeyring();
    // A read-only re-attach touches no record: only the instance id read clears the flag.
    const auto watching = attach(terminal.id, true, false);
    watching.parameters.stream->close();
    EXPECT_FALSE(storageUnavailable());
    EXPECT_EQ(attachRequests().back().client_instance_id(), instanceID);
    const auto resumed = attach(terminal.id, true, true);
    resumed.parameters.stream->close();
    const v1::AttachRequest request = attachRequests().back();
    EXPECT_EQ(request.client_instance_id(), instanceID);
    EXPECT_FALSE(request.read_only());
    EXPECT_EQ(request.resume_token(), stored.parameters.resumeToken);
    EXPECT_FALSE(resumed.parameters.readOnly);
}

// The server grants the input, then the keyring locks before the credential is stored: the
// grant itself stands, but storing it is reported as unavailable storage and sets the flag.
TEST_F(LockedVault, StoringAGrantedCredentialReportsUnavailableStorage) {
    if (!test::inPrivateKeyringProcess()) {
        return;
    }
    startServer();
    connect();
    const auto terminal = spawnShell();
    const auto grant = attach(terminal.id, false, false);
    ASSERT_FALSE(grant.parameters.readOnly);
    ASSERT_TRUE(grant.storesCredential);
    ASSERT_TRUE(grant.recoveryOperation);
    EXPECT_FALSE(storageUnavailable());

    test::lockPrivateKeyring();
    EXPECT_EQ(recoveryErrorOf([&]() { return client->storeAttachCredential(grant); }),
              NerimInputRecoveryError::Kind::storageUnavailable);
    EXPECT_TRUE(storageUnavailable());
    grant.parameters.stream->close();
}

// Closing a terminal removes its record; with the vault locked the record stays, but the terminal
// still closes and the flag tells that storage failed.
TEST_F(LockedVault, ClosingATerminalStillClosesIt) {
    if (!test::inPrivateKeyringProcess()) {
        return;
    }
    startServer();
    connect();
    const auto terminal = spawnShell();
    attachAndStore(terminal.id);
    ASSERT_FALSE(storageUnavailable());

    test::lockPrivateKeyring();
    const std::string workspace = server->defaultWorkspaceID();
    run([this, terminal, workspace]() { return client->closeTerminal(terminal.id, workspace); });
    EXPECT_TRUE(storageUnavailable());
    const auto listed =
        run([this, workspace]() { return client->listTerminals(workspace, false); });
    for (const auto& summary : listed) {
        EXPECT_NE(summary.id, terminal.id) << "the terminal was not closed";
    }
}

} // namespace
} // namespace nerim
