#pragma once

#include <cstdlib>

#include <core/identity/nerim_input_recovery_store.h>
#include <core/identity/secret_service_store.h>
#include <protocol/request_envelope.h>

#include "client_fixture.h"

namespace nerim::testing {

// A client fixture whose input-recovery store is the real vault on the Secret Service of the
// test environment (tools/test-env), in an access group of this test's own.
class RecoveryFixture : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
            << "needs the Secret Service of tools/test-env";
        const std::string group = "app.nerim-shell.test." + NerimRequestEnvelope::makeRequestID();
        recoveryStore = NerimInputRecoveryStore::onSecretService(
            std::make_shared<SecretServiceStore>(group),
            std::filesystem::temp_directory_path() / ("nerim-recovery-lock-" + group));
    }

    // The vault as stored now.
    NerimInputRecoveryStore::Vault vault() const {
        auto snapshot = recoveryStore->readData();
        if (!snapshot) {
            return {};
        }
        return NerimInputRecoveryStore::decodeVault(*snapshot);
    }

    // The record key of a terminal for a connection of `username` to the running server,
    // computed from its parts: host, port, user name, key and server instance.
    std::string recordKey(const std::string& workspaceID, const std::string& terminalID,
                          const std::string& username = "tester") const {
        const std::string scope = NerimInputRecoveryStore::recordKey(
            {"127.0.0.1", std::to_string(server->port()), username, identity.authorizedKey(),
             serverInstance});
        return NerimInputRecoveryStore::recordKey({scope, workspaceID, terminalID});
    }

    std::optional<NerimInputRecoveryStore::Record> record(const std::string& key) const {
        auto current = vault();
        auto found = current.records.find(key);
        if (found == current.records.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    NerimTerminalSummary spawnShell() {
        const std::string workspace = server->defaultWorkspaceID();
        return run([this, workspace]() {
            return client->spawn(
                workspace, NerimSpawnOptions{"sh", {"/bin/sh"}, "", 24, 80, "xterm-256color"});
        });
    }

    // The client's half of an attach (NerimClient::attach's arguments, no resume token).
    NerimTerminalAttachGrant attach(const std::string& terminalID, bool readOnly, bool resumeInput,
                                    bool takeover = false) {
        const std::string workspace = server->defaultWorkspaceID();
        return run([this, terminalID, workspace, readOnly, resumeInput, takeover]() {
            return client->requestAttach(terminalID, workspace, readOnly, takeover, "",
                                         resumeInput);
        });
    }

    // A writable attach whose credential is stored; the grant's stream is closed afterwards.
    NerimTerminalAttachGrant attachAndStore(const std::string& terminalID) {
        auto grant = attach(terminalID, false, false);
        run([this, grant]() { return client->storeAttachCredential(grant); });
        grant.parameters.stream->close();
        return grant;
    }

    void reconnect(const std::string& username = "tester") {
        run([this]() { return client->disconnect(); });
        auto p = profile();
        p.username = username;
        client = run([this, p]() { return connectWith(p); });
    }

    bool storageUnavailable() {
        return run([this]() { return client->inputRecoveryStorageUnavailable(); });
    }

    // The attach requests the server received, in order.
    std::vector<v1::AttachRequest> attachRequests() const {
        std::vector<v1::AttachRequest> requests;
        for (const auto& frame : server->receivedFrames()) {
            if (frame.message.has_request() && frame.message.request().has_attach()) {
                requests.push_back(frame.message.request().attach());
            }
        }
        return requests;
    }

    const std::string serverInstance = test::NerimTestServerConfig{}.serverInstance;
};

} // namespace nerim::testing
