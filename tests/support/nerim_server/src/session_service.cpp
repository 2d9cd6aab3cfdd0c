/*
 * Answers the session requests of the test server from an in-memory model of workspaces, terminals
 * and attachments. A spawn creates an emulator and a pseudo-terminal; an attach opens a stream on
 * them through the streaming service. From then on the terminal's reader thread drives output()
 * and exited(), which find the terminal by id, copy its attached streams under the mutex and send
 * to them after releasing it. Terminals are shared pointers, so one that is removed from the map
 * lives on while a stream link still holds it. The mutex is not recursive, and it must be free
 * whenever a reader thread is joined.
 */
#include "session_service.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <protocol/request_envelope.h>

namespace nerim::test {

namespace {

std::uint64_t nowMilliseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// One source serves for workspace, terminal, attachment and connection ids and for resume tokens.
std::string freshID() {
    return NerimRequestEnvelope::makeRequestID();
}

v1::Response ack() {
    v1::Response response;
    response.mutable_ack()->set_message("ok");
    return response;
}

} // namespace

SessionService::SessionService(StreamingPlan plan, StreamingService::CommandObserver observer)
    : streaming_(std::move(plan), std::move(observer)) {
    // The default workspace is made only here: createWorkspace() does not set the flag and
    // deleteWorkspace() refuses a workspace that has it, so defaultWorkspaceID() keeps finding
    // one.
    v1::WorkspaceInfo workspace;
    workspace.set_id(freshID());
    workspace.set_name("Default");
    workspace.set_revision(1);
    workspace.set_created_at_unix_ms(nowMilliseconds());
    workspace.set_is_default(true);
    workspaces_.push_back(workspace);
}

SessionService::~SessionService() {
    std::map<std::string, std::shared_ptr<Terminal>> terminals;
    {
        std::lock_guard lock(mutex_);
        // Joining a reader with the mutex held would deadlock, since the reader may be waiting for
        // it in output() or exited(). After the swap those two find no terminal and return at
        // once.
        terminals.swap(terminals_);
    }
    terminals.clear(); // hangs the shells up and joins their readers outside the lock
}

void SessionService::registerHandlers(NerimTestServer& server) {
    using C = v1::Request;
    // Wraps a member function as a handler that captures this, so the service must outlive the
    // server's use of its handlers.
    const auto bind = [this](void (SessionService::*member)(RequestContext&)) {
        return [this, member](RequestContext& context) { (this->*member)(context); };
    };
    server.registerHandler(C::kList, bind(&SessionService::list));
    server.registerHandler(C::kListWorkspaces, bind(&SessionService::listWorkspaces));
    server.registerHandler(C::kCreateWorkspace, bind(&SessionService::createWorkspace));
    server.registerHandler(C::kRenameWorkspace, bind(&SessionService::renameWorkspace));
    server.registerHandler(C::kDeleteWorkspace, bind(&SessionService::deleteWorkspace));
    server.registerHandler(C::kListTerminals, bind(&SessionService::listTerminals));
    server.registerHandler(C::kListAttachments, bind(&SessionService::listAttachments));
    server.registerHandler(C::kSpawn, bind(&SessionService::spawn));
    server.registerHandler(C::kClose, bind(&SessionService::close));
    server.registerHandler(C::kRenameTerminal, bind(&SessionService::renameTerminal));
    server.registerHandler(C::kAttach, bind(&SessionService::attach));
}

std::vector<std::string> SessionService::terminalIDs() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    ids.reserve(terminals_.size());
    for (const auto& [id, terminal] : terminals_) {
        ids.push_back(id);
    }
    return ids;
}

std::shared_ptr<StreamingTerminal> SessionService::screen(const std::string& terminalID) const {
    std::lock_guard lock(mutex_);
    auto found = terminals_.find(terminalID);
    if (found == terminals_.end()) {
        throw std::invalid_argument("no terminal " + terminalID);
    }
    // The caller shares ownership, so the emulator stays valid even if the terminal is closed
    // afterwards.
    return found->second->screen;
}

void SessionService::writeToTerminal(const std::string& terminalID, std::string_view bytes) {
    std::shared_ptr<Terminal> terminal;
    {
        std::lock_guard lock(mutex_);
        auto found = terminals_.find(terminalID);
        if (found == terminals_.end()) {
            throw std::invalid_argument("no terminal " + terminalID);
        }
        // The shared pointer keeps the pty alive once the mutex is released. The write happens
        // outside it because it can block on a full terminal, and the reader needs the mutex in
        // output() to go on draining the shell.
        terminal = found->second;
    }
    terminal->pty->write(bytes);
}

std::string SessionService::defaultWorkspaceID() const {
    std::lock_guard lock(mutex_);
    for (const auto& workspace : workspaces_) {
        if (workspace.is_default()) {
            return workspace.id();
        }
    }
    return {};
}

void SessionService::list(RequestContext& context) {
    v1::Response response;
    // Selects the kind of response before the loop, so that with no terminals the client still
    // gets an empty list and not a response with nothing set.
    response.mutable_list();
    std::lock_guard lock(mutex_);
    for (const auto& [id, terminal] : terminals_) {
        *response.mutable_list()->add_terminals() = terminal->info;
    }
    context.reply(std::move(response));
}

void SessionService::listWorkspaces(RequestContext& context) {
    v1::Response response;
    response.mutable_workspace_list();
    std::lock_guard lock(mutex_);
    for (const auto& workspace : workspaces_) {
        *response.mutable_workspace_list()->add_workspaces() = workspace;
    }
    context.reply(std::move(response));
}

void SessionService::createWorkspace(RequestContext& context) {
    const auto& name = context.request().create_workspace().name();
    // The name check and the insertion share one lock, so two requests for the same name cannot
    // both pass. Names are compared exactly: "Build" and "build" can exist side by side.
    std::unique_lock lock(mutex_);
    if (std::any_of(workspaces_.begin(), workspaces_.end(),
                    [&](const v1::WorkspaceInfo& w) { return w.name() == name; })) {
        lock.unlock();
        context.replyError("workspace_exists", "a workspace of that name exists");
        return;
    }
    v1::WorkspaceInfo workspace;
    workspace.set_id(freshID());
    workspace.set_name(name);
    workspace.set_revision(1);
    workspace.set_created_at_unix_ms(nowMilliseconds());
    workspaces_.push_back(workspace);
    lock.unlock();
    v1::Response response;
    *response.mutable_workspace()->mutable_workspace() = workspace;
    context.reply(std::move(response));
}

void SessionService::renameWorkspace(RequestContext& context) {
    const auto& rename = context.request().rename_workspace();
    std::unique_lock lock(mutex_);
    for (auto& workspace : workspaces_) {
        if (workspace.id() == rename.workspace_id()) {
            workspace.set_name(rename.name());
            // Counts up with each rename: a new workspace has revision 1, and its first rename
            // makes it 2.
            workspace.set_revision(workspace.revision() + 1);
            // The reply is filled before the unlock because workspace refers into the vector,
            // which another request may change afterwards.
            v1::Response response;
            *response.mutable_workspace()->mutable_workspace() = workspace;
            lock.unlock();
            context.reply(std::move(response));
            return;
        }
    }
    lock.unlock();
    context.replyError("not_found", "no such workspace");
}

void SessionService::deleteWorkspace(RequestContext& context) {
    const auto& id = context.request().delete_workspace().workspace_id();
    std::unique_lock lock(mutex_);
    auto found = std::find_if(workspaces_.begin(), workspaces_.end(),
                              [&](const v1::WorkspaceInfo& w) { return w.id() == id; });
    if (found == workspaces_.end() || found->is_default()) {
        lock.unlock();
        context.replyError(found == workspaces_.end() ? "not_found" : "default_workspace",
                           "the workspace cannot be deleted");
        return;
    }
    workspaces_.erase(found);
    lock.unlock();
    context.reply(ack());
}

void SessionService::listTerminals(RequestContext& context) {
    const auto& query = context.request().list_terminals();
    v1::Response response;
    auto& list = *response.mutable_terminal_list();
    std::lock_guard lock(mutex_);
    for (const auto& [id, terminal] : terminals_) {
        // An exited terminal stays in the map until it is closed or forgotten, so it is left out
        // here unless the query asks for it. The workspace id must match exactly; an empty one
        // does not stand for the default workspace.
        if (terminal->info.workspace_id() == query.workspace_id() &&
            (query.include_exited() ||
             terminal->info.lifecycle() != v1::TERMINAL_LIFECYCLE_EXITED)) {
            *list.add_terminals() = terminal->info;
        }
    }
    context.reply(std::move(response));
}

void SessionService::listAttachments(RequestContext& context) {
    const auto& query = context.request().list_attachments();
    v1::Response response;
    response.mutable_attachment_list();
    std::lock_guard lock(mutex_);
    for (const auto& [id, attachment] : attachments_) {
        // An empty terminal id selects the whole workspace, while an empty workspace id is
        // compared as it is.
        if (attachment.workspace_id() == query.workspace_id() &&
            (query.terminal_id().empty() || attachment.terminal_id() == query.terminal_id())) {
            *response.mutable_attachment_list()->add_attachments() = attachment;
        }
    }
    context.reply(std::move(response));
}

// Fills in the terminal's record with defaults for what the request leaves empty, then starts the
// program from that record. The client therefore gets back the values really used, such as /bin/sh
// and 24 by 80 for an empty request.
void SessionService::spawn(RequestContext& context) {
    const auto& request = context.request().spawn();
    auto terminal = std::make_shared<Terminal>();
    auto& info = terminal->info;
    info.set_id(freshID());
    info.set_name(request.name().empty() ? "sh" : request.name());
    for (const auto& argument : request.argv()) {
        info.add_argv(argument);
    }
    if (info.argv().empty()) {
        info.add_argv("/bin/sh");
    }
    info.set_cwd(request.cwd().empty() ? std::string(context.fileRoot()) : request.cwd());
    info.set_status("running");
    info.set_rows(request.rows() == 0 ? 24 : request.rows());
    info.set_cols(request.cols() == 0 ? 80 : request.cols());
    info.set_interactive(true);
    // defaultWorkspaceID() takes the mutex itself, so it has to be called before this function
    // locks it.
    info.set_workspace_id(request.workspace_id().empty() ? defaultWorkspaceID()
                                                         : request.workspace_id());
    info.set_lifecycle(v1::TERMINAL_LIFECYCLE_RUNNING);
    {
        std::lock_guard lock(mutex_);
        // Numbers are not given back: if the spawn with number 2 fails, the next terminal gets 3.
        info.set_display_id(nextDisplayID_++);
    }
    const std::string id = info.id();
    std::vector<std::string> argv(info.argv().begin(), info.argv().end());
    // The emulator must exist before the pty, because output() feeds it as soon as the shell
    // prints.
    terminal->screen = std::make_shared<StreamingTerminal>(static_cast<std::uint16_t>(info.rows()),
                                                           static_cast<std::uint16_t>(info.cols()),
                                                           streaming_.plan().scrollbackLines);
    v1::Response response;
    try {
        // The reader starts with the pty and looks the terminal up by id: listing the
        // terminal under the same lock keeps the shell's first output and an early exit
        // from being dropped as belonging to no terminal.
        std::lock_guard lock(mutex_);
        // Throws only when the pipe, the pty or the thread cannot be made, and then the terminal
        // never enters the map. A program that cannot be run still gives a successful reply, and
        // the terminal exits soon after with 126 or 127. The callbacks capture the id and not the
        // terminal, as a shared pointer held by its own pty would keep it alive for good.
        terminal->pty = std::make_unique<PtyTerminal>(
            argv, info.cwd(), static_cast<std::uint16_t>(info.rows()),
            static_cast<std::uint16_t>(info.cols()),
            [this, id](std::string bytes) { output(id, bytes); },
            [this, id](int code) { exited(id, code); });
        terminals_[id] = terminal;
        *response.mutable_spawn()->mutable_terminal() = terminal->info;
    } catch (const std::exception& error) {
        context.replyError("spawn_failed", error.what());
        return;
    }
    context.reply(std::move(response));
}

// Unknown ids are skipped. Removal from the map comes first, so the end of these shells is not
// announced: exited() no longer finds them. A pty that a stream link still holds ends only when
// that link lets go.
void SessionService::forgetTerminals(const std::vector<std::string>& terminalIDs) {
    std::vector<std::shared_ptr<Terminal>> forgotten; // ended outside the lock
    {
        std::lock_guard lock(mutex_);
        for (const auto& id : terminalIDs) {
            auto found = terminals_.find(id);
            if (found != terminals_.end()) {
                forgotten.push_back(found->second);
                terminals_.erase(found);
            }
        }
    }
}

void SessionService::close(RequestContext& context) {
    const auto& id = context.request().close().terminal_id();
    std::shared_ptr<Terminal> terminal;
    {
        std::lock_guard lock(mutex_);
        auto found = terminals_.find(id);
        if (found != terminals_.end()) {
            // The local pointer keeps the terminal alive for the hang-up below, after the map has
            // given it up. From the erase on, output() and exited() ignore this id, so attached
            // streams get no exit event from here.
            terminal = found->second;
            terminals_.erase(found);
        }
    }
    if (!terminal) {
        context.replyError("not_found", "no such terminal");
        return;
    }
    // Attach streams still hold the terminal; its shell must end with the close all the same.
    if (terminal->pty) {
        terminal->pty->hangUp();
    }
    context.reply(ack());
}

void SessionService::renameTerminal(RequestContext& context) {
    const auto& rename = context.request().rename_terminal();
    std::unique_lock lock(mutex_);
    auto found = terminals_.find(rename.terminal_id());
    if (found == terminals_.end()) {
        lock.unlock();
        context.replyError("not_found", "no such terminal");
        return;
    }
    // The custom name is kept apart from the name given at spawn, which stays unchanged.
    found->second->info.set_custom_name(rename.name());
    lock.unlock();
    context.reply(ack());
}

// Works in a fixed order: settle the lease, record the attachment, open the stream, reply, and
// only then join the terminal's output. The mutex is released around the calls into the streaming
// service and the reply, and the shared pointer keeps the terminal usable if it is closed in
// between.
void SessionService::attach(RequestContext& context) {
    const auto& request = context.request().attach();
    const StreamingPlan plan = streaming_.plan();
    std::unique_lock lock(mutex_);
    auto found = terminals_.find(request.terminal_id());
    if (found == terminals_.end()) {
        lock.unlock();
        context.replyError("not_found", "no such terminal");
        return;
    }
    auto terminal = found->second;
    lock.unlock();
    // With an exclusive lease, a second writer needs a takeover or the holder's resume token.
    if (!request.read_only() && plan.exclusiveLease) {
        if (auto holder = streaming_.leaseHolder(request.terminal_id())) {
            // An empty token never resumes. If the holder's token is "abc", a request with "abc"
            // takes the lease over, and one with "xyz" and no takeover flag gets lease_conflict.
            // Viewers skip this check.
            const bool resumes =
                !request.resume_token().empty() && request.resume_token() == holder->resumeToken;
            if (!request.takeover() && !resumes) {
                context.replyError("lease_conflict",
                                   "the input lease is held by another attachment");
                return;
            }
            // The old holder loses the lease before the new attachment is opened. When a request
            // has both the flag and the right token, the reason given is "takeover".
            streaming_.revokeLease(holder->attachmentID,
                                   request.takeover() ? "takeover" : "resumed");
        }
    }
    lock.lock();
    v1::AttachmentInfo attachment;
    attachment.set_id(freshID());
    attachment.set_connection_id(freshID());
    attachment.set_workspace_id(terminal->info.workspace_id());
    attachment.set_terminal_id(terminal->info.id());
    attachment.set_role(request.read_only() ? v1::ATTACHMENT_ROLE_VIEWER
                                            : v1::ATTACHMENT_ROLE_CONTROLLER);
    attachment.set_state(v1::ATTACHMENT_STATE_LIVE);
    attachment.set_created_at_unix_ms(nowMilliseconds());
    // Listed from here on, before the client has its reply; the end callback given to keepStream
    // removes it again.
    attachments_[attachment.id()] = attachment;
    const std::string attachmentID = attachment.id();
    const std::string terminalID = terminal->info.id();

    v1::Response response;
    auto& reply = *response.mutable_attach();
    *reply.mutable_terminal() = terminal->info;
    *reply.mutable_attachment() = attachment;
    reply.set_read_only(request.read_only());
    // A snapshot in the plan is sent as it stands, even if its size differs from the terminal's.
    // Without one the client learns only the size, not the screen's content.
    if (plan.attachSnapshot) {
        *reply.mutable_snapshot() = *plan.attachSnapshot;
    } else {
        reply.mutable_snapshot()->set_rows(terminal->info.rows());
        reply.mutable_snapshot()->set_cols(terminal->info.cols());
    }
    const std::string resumeToken = request.read_only() ? std::string() : freshID();
    if (!request.read_only()) {
        reply.set_resume_token(resumeToken);
        // One counter for all terminals, changed under the mutex: the first writer gets 1, the
        // next writer 2, on whichever terminal. Viewers get neither a generation nor a resume
        // token.
        reply.set_recovery_generation(++recoveryGeneration_);
    }
    lock.unlock();

    StreamingService::TerminalLink link;
    link.screen = terminal->screen;
    // These captures share ownership of the terminal, so input and resizes still have a pty to go
    // to after close() has removed it from the map.
    link.input = [terminal](std::string_view bytes) { terminal->pty->write(bytes); };
    link.resize = [this, terminal](std::uint16_t rows, std::uint16_t columns) {
        terminal->pty->resize(rows, columns);
        std::lock_guard lock(mutex_);
        // Lists and later attach replies read the size from this record, so it has to follow the
        // pty. The callback locks the mutex, so it must not be called with it held.
        terminal->info.set_rows(rows);
        terminal->info.set_cols(columns);
    };
    StreamingService::StreamLink stream;
    stream.connection = context.connection();
    stream.stream = context.stream();
    stream.send = context.sender();
    stream.finish = context.finisher();
    // The stream is opened before the reply is sent because the lease id in the reply comes from
    // the record. An attachment that is not writable gets a reply without lease fields.
    const AttachmentRecord record =
        streaming_.open(terminalID, attachmentID, !request.read_only(), resumeToken,
                        std::move(link), std::move(stream));
    if (record.writable) {
        reply.set_lease_id(record.leaseID);
        reply.set_lease_ttl_ms(plan.leaseTTLMilliseconds);
    }

    // The callbacks keep ids and look the terminal up again, since it may be closed before the
    // stream ends; a missing entry is simply passed over.
    context.keepStream(
        [this, terminalID, attachmentID](const v1::WireMessage& frame) {
            if (frame.has_terminal_command() && frame.terminal_command().has_detach()) {
                // Output stops with the detach; the stream's end comes later.
                std::lock_guard lock(mutex_);
                auto found = terminals_.find(terminalID);
                if (found != terminals_.end()) {
                    found->second->attached.erase(attachmentID);
                }
            }
            streaming_.onFrame(attachmentID, frame);
        },
        [this, terminalID, attachmentID] {
            streaming_.onEnd(attachmentID);
            std::lock_guard lock(mutex_);
            attachments_.erase(attachmentID);
            auto found = terminals_.find(terminalID);
            if (found != terminals_.end()) {
                found->second->attached.erase(attachmentID);
            }
        });
    context.reply(std::move(response), false);
    // Output follows the reply, never precedes it.
    {
        std::lock_guard relock(mutex_);
        // Bytes printed before this point reach the emulator but are not sent to this attachment
        // as raw output.
        terminal->attached[attachmentID] = Attached{attachmentID, context.sender()};
    }
    streaming_.afterAttachReply(attachmentID);
}

// Runs on the terminal's reader thread, so chunks of one terminal are handled one after another
// and in order. Output for an id no longer in the map is dropped.
void SessionService::output(const std::string& terminalID, const std::string& bytes) {
    std::vector<Attached> targets;
    std::shared_ptr<StreamingTerminal> screen;
    {
        std::lock_guard lock(mutex_);
        auto found = terminals_.find(terminalID);
        if (found == terminals_.end()) {
            return;
        }
        screen = found->second->screen;
        for (const auto& [id, attached] : found->second->attached) {
            targets.push_back(attached);
        }
    }
    // The emulator first, so that a client that saw this output finds it on the server's
    // screen too.
    screen->feed(bytes);
    const StreamingPlan plan = streaming_.plan();
    // State pushes and raw output are separate settings. With both on, each chunk causes the state
    // push first and the bytes after it.
    if (plan.stateOnOutput) {
        for (const auto& target : targets) {
            try {
                streaming_.pushState(target.attachmentID, *plan.stateOnOutput);
            } catch (const std::invalid_argument&) {
                // Ended meanwhile.
            }
        }
    }
    if (!plan.outputOnAttachStreams) {
        return;
    }
    for (const auto& target : targets) {
        v1::WireMessage event;
        event.mutable_terminal_event()->set_terminal_id(terminalID);
        event.mutable_terminal_event()->set_attachment_id(target.attachmentID);
        // A chunk is whatever one read returned, at most 16384 bytes, so an escape sequence or a
        // multibyte character can be split between two events.
        event.mutable_terminal_event()->set_output(bytes);
        target.send(event, false);
    }
}

// Called at most once for a terminal, from its reader thread. The entry stays in the map as
// exited, so that it can still be listed, attached to and closed.
void SessionService::exited(const std::string& terminalID, int code) {
    std::vector<Attached> targets;
    {
        std::lock_guard lock(mutex_);
        auto found = terminals_.find(terminalID);
        if (found == terminals_.end()) {
            return;
        }
        // All three fields change under one lock, so a listing never shows an exited terminal
        // without its code.
        found->second->info.set_status("exited");
        found->second->info.set_exit_code(code);
        found->second->info.set_lifecycle(v1::TERMINAL_LIFECYCLE_EXITED);
        for (const auto& [id, attached] : found->second->attached) {
            targets.push_back(attached);
        }
    }
    // After the last output: the reader only reports the exit once the pty is drained.
    for (const auto& target : targets) {
        v1::WireMessage event;
        event.mutable_terminal_event()->set_terminal_id(terminalID);
        event.mutable_terminal_event()->set_attachment_id(target.attachmentID);
        // The code is the one made by the reader loop: the program's own exit code, or 128 plus
        // the signal number, such as 129 after SIGHUP.
        event.mutable_terminal_event()->set_exited(code);
        target.send(event, false);
    }
}

} // namespace nerim::test
