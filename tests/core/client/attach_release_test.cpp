// GCC 12 takes the inlined frame allocation of Asio's awaitable in the attach grant's one-shot
// continuation for a mismatched new/delete pair, a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// A client that lets its attach stream go, alone or with the whole connection: the server sees
// the stream end and drops the attachment.

#include <thread>

#include "client_fixture.h"

namespace nerim {
namespace {

using testing::ClientFixture;

class AttachRelease : public ClientFixture {};

TEST_F(AttachRelease, LettingTheAttachStreamGoDropsTheAttachmentOnTheServer) {
    enum class LetGo { closeStream, disconnect };
    for (LetGo letGo : {LetGo::closeStream, LetGo::disconnect}) {
        SCOPED_TRACE(letGo == LetGo::closeStream ? "the stream closed" : "the client disconnected");
        startServer();
        connect();
        const std::string workspace = server->defaultWorkspaceID();
        const auto terminal = run([this, workspace]() {
            return client->spawn(
                workspace, NerimSpawnOptions{"sh", {"/bin/sh"}, "", 24, 80, "xterm-256color"});
        });
        auto grant = run([this, terminal, workspace]() {
            return client->requestAttach(terminal.id, workspace, false, false, "", false);
        });
        ASSERT_FALSE(grant.parameters.readOnly);
        const std::string attachmentID = grant.parameters.attachmentID;
        ASSERT_TRUE(server->attachment(attachmentID));
        ASSERT_TRUE(server->attachment(attachmentID)->live);

        if (letGo == LetGo::closeStream) {
            grant.parameters.stream->close();
        } else {
            run([this]() { return client->disconnect(); });
        }
        bool dropped = false;
        for (int i = 0; i < 300 && !dropped; ++i) {
            dropped = !server->attachment(attachmentID)->live;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(dropped) << "the server kept the released attachment";
        if (letGo == LetGo::disconnect) {
            connect();
        }
        EXPECT_TRUE(run([this, terminal, workspace]() {
                        return client->listAttachments(workspace, terminal.id);
                    }).empty());
        run([this]() { return client->disconnect(); });
        client.reset();
        server.reset();
    }
}

} // namespace
} // namespace nerim
