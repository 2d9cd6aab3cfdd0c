#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>

#include <core/streaming/terminal_replica.h>
#include <core/streaming/terminal_state_chunk_assembler.h>
#include <protocol/request_envelope.h>
#include <support/nerim_test_server.h>

#include "../../core/client/client_fixture.h"
#include "../../core/streaming/screen_checks.h"

namespace nerim::testing {

// Feeds the chunks among `events` that `has` and `get` select to the assembler; the message the
// last one completes, if any.
template <class Assembler, class Has, class Get>
auto assembleChunks(const std::vector<v1::TerminalEvent>& events, Assembler& assembler, Has has,
                    Get get, std::uint32_t* chunkCount = nullptr) {
    decltype(assembler.accept((events.front().*get)())) result;
    for (const auto& event : events) {
        if ((event.*has)()) {
            if (chunkCount != nullptr) {
                *chunkCount = (event.*get)().chunk_count();
            }
            if (auto done = assembler.accept((event.*get)())) {
                result = std::move(done);
            }
        }
    }
    return result;
}

// The Nerim test server's attach-stream side seen from the wire: a real client connection over
// QUIC spawns shells, and an attach stream opened by hand reads the server's terminal events
// and sends terminal commands as they are, with nothing of the client's attachment between.
class TestServerStreaming : public ClientFixture {
protected:
    struct RawAttachment {
        std::string terminalID;
        std::shared_ptr<NerimFramedStream> stream;
        v1::Response response;
        v1::AttachResponse reply;
        std::string attachmentID() const { return reply.attachment().id(); }
    };

    void start(test::NerimTestServerConfig config = {}) {
        startServer(std::move(config));
        connect();
    }

    // A shell on a real pty whose prompt has been printed and fed to the server's emulator.
    std::string spawnShell(std::uint32_t rows = 24, std::uint32_t columns = 80) {
        const std::string workspace = server->defaultWorkspaceID();
        auto terminal = run([this, workspace, rows, columns]() {
            return client->spawn(
                workspace,
                NerimSpawnOptions{"sh", {"/bin/sh"}, "", rows, columns, "xterm-256color"});
        });
        settle(terminal.id, "$");
        return terminal.id;
    }

    // Types `input` into the shell at the server and waits until a line of output (not the
    // echoed command line) holds `needle` and the prompt follows it.
    void type(const std::string& terminalID, const std::string& input, const std::string& needle) {
        server->writeToTerminal(terminalID, input);
        settle(terminalID, needle);
    }

    void settle(const std::string& terminalID, const std::string& needle) {
        ASSERT_TRUE(server->waitForScreen(terminalID, promptAfter(needle)))
            << "never saw " << needle << " before a prompt";
    }

    RawAttachment attachRaw(const std::string& terminalID, bool readOnly = false) {
        v1::AttachRequest attach;
        attach.set_read_only(readOnly);
        RawAttachment raw = attachRaw(terminalID, attach);
        EXPECT_TRUE(raw.response.has_attach()) << raw.response.DebugString();
        return raw;
    }

    // An attach with the request's flags; `response` holds the server's answer, error or not.
    RawAttachment attachRaw(const std::string& terminalID, v1::AttachRequest attach) {
        v1::Request request;
        request.set_request_id(NerimRequestEnvelope::makeRequestID());
        attach.set_terminal_id(terminalID);
        attach.set_workspace_id(server->defaultWorkspaceID());
        *request.mutable_attach() = std::move(attach);
        RawAttachment raw;
        raw.terminalID = terminalID;
        raw.stream = run(
            [this, request]() { return client->openRequestStream(request, FrameEnd::keepOpen); });
        auto stream = raw.stream;
        const std::string id = request.request_id();
        raw.response = run([this, stream, id]() { return client->receiveResponse(stream, id); });
        raw.reply = raw.response.attach();
        return raw;
    }

    v1::WireMessage receive(RawAttachment& raw) {
        auto stream = raw.stream;
        return run([stream]() { return stream->receive(); });
    }

    // Every event up to an `interactive` marker pushed after what the test sent; the marker
    // itself is left out.
    std::vector<v1::TerminalEvent> eventsUpToMarker(RawAttachment& raw) {
        v1::TerminalEvent marker;
        marker.set_interactive(true);
        server->pushEvent(raw.attachmentID(), marker);
        std::vector<v1::TerminalEvent> events;
        for (;;) {
            v1::WireMessage message = receive(raw);
            EXPECT_TRUE(message.has_terminal_event()) << message.DebugString();
            if (!message.has_terminal_event()) {
                return events;
            }
            EXPECT_EQ(message.terminal_event().terminal_id(), raw.terminalID);
            EXPECT_EQ(message.terminal_event().attachment_id(), raw.attachmentID());
            if (message.terminal_event().has_interactive()) {
                return events;
            }
            events.push_back(message.terminal_event());
        }
    }

    // Sends one command and waits until the server has handled it.
    void sendCommand(RawAttachment& raw, v1::TerminalCommand command) {
        const std::size_t before = server->terminalCommands(raw.attachmentID()).size();
        sendCommandNoWait(raw, std::move(command));
        ASSERT_TRUE(
            server->waitForTerminalCommands(raw.attachmentID(), [before](const auto& commands) {
                return commands.size() > before;
            }));
    }

    // Sends one command with the terminal and attachment ids and the next sequence.
    void sendCommandNoWait(RawAttachment& raw, v1::TerminalCommand command) {
        command.set_terminal_id(raw.terminalID);
        command.set_attachment_id(raw.attachmentID());
        command.set_sequence(++sequence_);
        v1::WireMessage message;
        *message.mutable_terminal_command() = std::move(command);
        auto stream = raw.stream;
        run([stream, message]() { return stream->send(message, FrameEnd::keepOpen); });
    }

    // The message that the chunks among `events` complete, through our assemblers; none while
    // the transfer is incomplete. `chunkCount` gets the last chunk's count.
    static std::optional<SharedTerminalState>
    assembleState(const std::vector<v1::TerminalEvent>& events,
                  NerimTerminalStateChunkAssembler& assembler,
                  std::uint32_t* chunkCount = nullptr) {
        return assembleChunks(events, assembler, &v1::TerminalEvent::has_semantic_state_chunk,
                              &v1::TerminalEvent::semantic_state_chunk, chunkCount);
    }
    static std::optional<SharedTerminalState>
    assembleState(const std::vector<v1::TerminalEvent>& events) {
        NerimTerminalStateChunkAssembler assembler;
        return assembleState(events, assembler);
    }
    static std::optional<v1::TerminalStateDiff>
    assembleDiff(const std::vector<v1::TerminalEvent>& events) {
        NerimTerminalStateDiffChunkAssembler assembler;
        return assembleChunks(events, assembler, &v1::TerminalEvent::has_semantic_state_diff_chunk,
                              &v1::TerminalEvent::semantic_state_diff_chunk);
    }
    static std::optional<terminal::v2::HistoryPage>
    assemblePage(const std::vector<v1::TerminalEvent>& events) {
        NerimTerminalHistoryPageChunkAssembler assembler;
        return assembleChunks(events, assembler, &v1::TerminalEvent::has_history_page_chunk,
                              &v1::TerminalEvent::history_page_chunk);
    }

    static bool sameMessage(const google::protobuf::Message& a,
                            const google::protobuf::Message& b) {
        return google::protobuf::util::MessageDifferencer::Equals(a, b);
    }

    // The replica's live screen as text, as the server's screen text gives it.
    static std::vector<std::string> replicaScreen(const NerimTerminalReplica& replica) {
        auto render = replica.renderState();
        EXPECT_TRUE(render);
        if (!render) {
            return {};
        }
        const terminal::v2::State& metadata = *render->metadata;
        const bool alternate = metadata.active_screen() == terminal::v2::SCREEN_KIND_ALTERNATE;
        const auto& rows = alternate ? render->alternateRows : render->primaryRows;
        const std::size_t first = alternate ? 0 : render->primaryViewportStart;
        std::vector<std::string> lines;
        for (std::size_t row = 0; row < metadata.rows() && first + row < rows.size(); ++row) {
            lines.push_back(test::rowText(*rows[first + row]));
        }
        return lines;
    }

private:
    std::uint64_t sequence_ = 0;
};

} // namespace nerim::testing
