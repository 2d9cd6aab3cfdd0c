#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <core/platform/fake_clock.h>
#include <core/streaming/nerim_terminal_attacher.h>
#include <core/streaming/terminal_attachment.h>

#include "../client/client_fixture.h"

namespace nerim::testing {

// The attachments' fake clock, a base of its own so that it outlives the core threads of the
// client fixture: a sleep cancelled while the test ends still reaches the clock there.
struct AttachmentClock {
    FakeContinuousClock clock;
};

// A client connected to the Nerim test server over real QUIC, with its attacher on a fake
// continuous clock, so lease renewals and timeouts move only when a test says so.
class AttachmentFixture : protected AttachmentClock, public ClientFixture {
protected:
    void TearDown() override {
        for (auto& attachment : attachments_) {
            run([attachment]() { return attachment->cancel(); });
        }
        attachments_.clear();
        attacher.reset();
        ClientFixture::TearDown();
    }

    void connectAttacher() {
        connect();
        attacher = NerimTerminalAttacher::make(client, {core.executor(), &clock});
    }

    std::string spawnTerminal() {
        const std::string workspace = server->defaultWorkspaceID();
        auto terminal = run([this, workspace]() {
            return client->spawn(
                workspace, NerimSpawnOptions{"sh", {"/bin/sh"}, "", 24, 80, "xterm-256color"});
        });
        return terminal.id;
    }

    std::shared_ptr<NerimTerminalAttachment> attach(const std::string& terminalID,
                                                    bool readOnly = false) {
        const std::string workspace = server->defaultWorkspaceID();
        auto attachment = run([this, terminalID, workspace, readOnly]() {
            return attacher->attach(terminalID, workspace, readOnly, false, "", false);
        });
        attachments_.push_back(attachment);
        return attachment;
    }

    // An attachment made here from the client's grant after `edit` changed its parameters, for
    // the cases whose capabilities the test server cannot grant by itself. It receives without a
    // datagram route.
    std::shared_ptr<NerimTerminalAttachment>
    attachEdited(const std::string& terminalID, bool readOnly,
                 std::function<void(NerimTerminalAttachmentParameters&)> edit) {
        const std::string workspace = server->defaultWorkspaceID();
        auto make = [this, terminalID, workspace, readOnly,
                     edit]() -> asio::awaitable<std::shared_ptr<NerimTerminalAttachment>> {
            auto grant =
                co_await client->requestAttach(terminalID, workspace, readOnly, false, "", false);
            edit(grant.parameters);
            auto attachment = NerimTerminalAttachment::make(std::move(grant.parameters),
                                                            {core.executor(), &clock}, {});
            co_await attachment->startReceiving(std::nullopt);
            co_return attachment;
        };
        auto attachment = run(std::move(make));
        attachments_.push_back(attachment);
        return attachment;
    }

    // The commands the server received on the attachment's stream once `done` holds.
    std::vector<v1::TerminalCommand>
    commandsWhen(const std::shared_ptr<NerimTerminalAttachment>& a,
                 const std::function<bool(const std::vector<v1::TerminalCommand>&)>& done) {
        EXPECT_TRUE(server->waitForTerminalCommands(a->attachmentID(), done));
        return server->terminalCommands(a->attachmentID());
    }

    static std::size_t count(const std::vector<v1::TerminalCommand>& commands,
                             v1::TerminalCommand::CommandCase kind) {
        std::size_t n = 0;
        for (const auto& command : commands) {
            n += command.command_case() == kind ? 1 : 0;
        }
        return n;
    }

    std::optional<NerimTerminalEvent> nextEvent(const std::shared_ptr<NerimTerminalAttachment>& a) {
        auto events = a->events();
        return run([events]() { return events.next(); });
    }

    // Reads events until `done` holds for one of them; the events read, that one last. Fails
    // the test when the events end first.
    std::vector<NerimTerminalEvent>
    eventsUntil(const std::shared_ptr<NerimTerminalAttachment>& a,
                const std::function<bool(const NerimTerminalEvent&)>& done) {
        std::vector<NerimTerminalEvent> seen;
        for (;;) {
            auto event = nextEvent(a);
            if (!event) {
                ADD_FAILURE() << "the events ended early";
                return seen;
            }
            seen.push_back(*event);
            if (done(*event)) {
                return seen;
            }
        }
    }

    // Output until it contains `text`.
    std::string outputUntil(const std::shared_ptr<NerimTerminalAttachment>& a,
                            const std::string& text) {
        std::string output;
        eventsUntil(a, [&](const NerimTerminalEvent& event) {
            if (auto* bytes = std::get_if<NerimTerminalEvents::Output>(&event)) {
                output += bytes->data;
            }
            return output.find(text) != std::string::npos;
        });
        return output;
    }

    // The text of the error the events end with; "<end>" for a normal end.
    std::string endOfEvents(const std::shared_ptr<NerimTerminalAttachment>& a) {
        try {
            while (nextEvent(a)) {
            }
        } catch (const std::exception& error) {
            return error.what();
        }
        return "<end>";
    }

    std::shared_ptr<NerimTerminalAttacher> attacher;

private:
    std::vector<std::shared_ptr<NerimTerminalAttachment>> attachments_;
};

} // namespace nerim::testing
