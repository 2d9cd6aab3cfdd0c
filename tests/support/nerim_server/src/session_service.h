#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nerim/v1/session_records.pb.h>

#include <support/nerim_test_server.h>

#include "pty_terminal.h"

namespace nerim::test {

// The session model: workspaces (one default), terminals on real pseudo-terminals, and the
// attachments that stream their output. Its handlers are registered per command, so that a
// test or a later extension can replace any one of them.
// Thread safety: `mutex_` guards the model; handlers run on the server thread, terminal
// output arrives on each terminal's reader thread.
class SessionService {
public:
    SessionService();
    ~SessionService();

    void registerHandlers(NerimTestServer& server);
    std::vector<std::string> terminalIDs() const;
    std::string defaultWorkspaceID() const;

private:
    struct Attached {
        std::string attachmentID;
        std::function<void(const v1::WireMessage&, bool)> send;
    };
    struct Terminal {
        v1::TerminalInfo info;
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
};

} // namespace nerim::test
