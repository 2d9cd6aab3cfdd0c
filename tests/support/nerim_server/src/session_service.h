#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nerim/v1/session_records.pb.h>

#include <support/nerim_test_server.h>

#include "pty_terminal.h"
#include "streaming_service.h"
#include "streaming_terminal.h"

namespace nerim::test {

// The session model: workspaces (one default), terminals on real pseudo-terminals, and the
// attachments that stream their output. Its handlers are registered per command, so that a
// test or a later extension can replace any one of them.
// Each terminal's output also feeds its server-side emulator (`screen`), and its attach
// streams are served by the streaming service.
// Thread safety: `mutex_` guards the model; handlers run on the server thread, terminal
// output arrives on each terminal's reader thread.
class SessionService {
public:
    SessionService(StreamingPlan plan, StreamingService::CommandObserver observer);
    ~SessionService();

    void registerHandlers(NerimTestServer& server);
    std::vector<std::string> terminalIDs() const;
    std::string defaultWorkspaceID() const;

    StreamingService& streaming() { return streaming_; }
    // The server-side emulator of a terminal; throws std::invalid_argument for an unknown id.
    std::shared_ptr<StreamingTerminal> screen(const std::string& terminalID) const;
    void writeToTerminal(const std::string& terminalID, std::string_view bytes);
    // Ends the terminals as if the server had never had them (its pseudo-terminals close).
    void forgetTerminals(const std::vector<std::string>& terminalIDs);

private:
    struct Attached {
        std::string attachmentID;
        std::function<void(const v1::WireMessage&, bool)> send;
    };
    struct Terminal {
        v1::TerminalInfo info;
        std::shared_ptr<StreamingTerminal> screen;
        std::unique_ptr<PtyTerminal> pty;
        std::map<std::string, Attached> attached;
    };

    void list(RequestContext& context);
    void listWorkspaces(RequestContext& context);
    void createWorkspace(RequestContext& context);
    void renameWorkspace(RequestContext& context);
    void deleteWorkspace(RequestContext& context);
    void listTerminals(RequestContext& context);
    void listAttachments(RequestContext& context);
    void spawn(RequestContext& context);
    void close(RequestContext& context);
    void renameTerminal(RequestContext& context);
    void attach(RequestContext& context);
    void output(const std::string& terminalID, const std::string& bytes);
    void exited(const std::string& terminalID, int code);

    mutable std::mutex mutex_;
    std::vector<v1::WorkspaceInfo> workspaces_;
    std::map<std::string, std::shared_ptr<Terminal>> terminals_;
    std::map<std::string, v1::AttachmentInfo> attachments_;
    std::uint64_t nextDisplayID_ = 1;
    std::uint64_t recoveryGeneration_ = 0;
    // Declared last: its lease watchdog stops first, while the terminals still exist.
    StreamingService streaming_;
};

} // namespace nerim::test
