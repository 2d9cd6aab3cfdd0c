/*
 * Runs the client's workspace, terminal and attachment calls against a test server in two ways.
 * Some tests let the server do the work and follow real terminals from spawn to close, down to the
 * process behind them. The others replace the server's reply with a prepared one and compare the
 * error text with a table, which pins down what the client accepts from a server. In both, the
 * server must be started before the client connects, and calls go through run, or through
 * errorText when their failure is the result of interest.
 */
#include <fstream>
#include <thread>

#include <protocol/request_envelope.h>
#include <support/case_names.h>

#include "client_fixture.h"

namespace nerim {
namespace {

using testing::ClientFixture;

class Session : public ClientFixture {};

TEST_F(Session, TerminalsAreSpawnedListedRenamedAndClosed) {
    startServer();
    connect();
    auto workspaces = run([this]() { return client->listWorkspaces(); });
    ASSERT_EQ(workspaces.size(), 1u);
    EXPECT_TRUE(workspaces[0].isDefault);
    const std::string workspace = workspaces[0].id;
    auto spawned = run([this, workspace]() {
        return client->spawn(
            workspace, NerimSpawnOptions{"shell", {"/bin/sh"}, "", 30, 100, "xterm-256color"});
    });
    EXPECT_EQ(spawned.workspaceID, workspace);
    EXPECT_EQ(spawned.lifecycle, NerimTerminalLifecycle::running);
    EXPECT_EQ(spawned.rows, 30u);
    auto listed = run([this, workspace]() { return client->listTerminals(workspace, false); });
    ASSERT_EQ(listed.size(), 1u);
    // The list must give back the same record as the spawn reply, field for field as its equality
    // defines it, so both replies have to be converted alike.
    EXPECT_EQ(listed[0], spawned);
    run([this, spawned, workspace]() {
        return client->renameTerminal(spawned.id, workspace, "renamed");
    });
    // Reads the new name through the plain list, which takes no workspace, so the rename is
    // confirmed by a different request from the one that listed the terminal before.
    auto plain = run([this]() { return client->list(); });
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].customName, std::optional<std::string>("renamed"));
    run([this, spawned, workspace]() { return client->closeTerminal(spawned.id, workspace); });
    EXPECT_TRUE(
        run([this, workspace]() { return client->listTerminals(workspace, true); }).empty());
    auto created = run([this]() { return client->createWorkspace("Second"); });
    EXPECT_FALSE(created.isDefault);
    auto renamed = run([this, created]() { return client->renameWorkspace(created.id, "Third"); });
    // A new workspace that has been renamed once is at revision 2.
    EXPECT_EQ(renamed.revision, 2u);
    run([this, created]() { return client->deleteWorkspace(created.id); });
    // This is the default workspace found at the start. The server refuses to delete it, and the
    // text is its error code and message joined by a colon.
    EXPECT_EQ(errorText([this, workspace]() { return client->deleteWorkspace(workspace); }),
              "default_workspace: the workspace cannot be deleted");
}

// Bound to state "Z" (reaped later) or gone.
bool processEnded(const std::string& pid) {
    // The first line of this file reads like "1234 (sh) S 1 ...", with the process state right
    // after the name in parentheses.
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    std::getline(stat, text);
    // Searches from the end because the program name may itself contain spaces or closing
    // parentheses.
    const auto paren = text.rfind(')');
    // Skips the parenthesis and the blank after it to reach the state letter. A file that can't be
    // opened or read counts as ended. The test for a missing parenthesis must come before substr,
    // since npos + 2 wraps around to 1, which is out of range for an empty text and would throw.
    return !stat || paren == std::string::npos || text.substr(paren + 2, 1) == "Z";
}

// Closing a terminal ends its program also while an attachment still holds the terminal.
TEST_F(Session, ClosingATerminalEndsItsShellEvenWhileAttached) {
    startServer();
    connect();
    const std::string workspace = server->defaultWorkspaceID();
    const auto pidFile = server->fileRoot() / "shell.pid";
    // The shell writes its own process ID and then replaces itself with sleep through exec, which
    // keeps that ID. The number in the file therefore stays that of the terminal's program for the
    // whole test.
    auto spawned = run([this, workspace, pidFile]() {
        return client->spawn(
            workspace, NerimSpawnOptions{"shell",
                                         {"/bin/sh", "-c",
                                          "echo $$ > '" + pidFile.string() + "'; exec sleep 300"},
                                         "",
                                         24,
                                         80,
                                         "xterm-256color"});
    });
    // Held until the end of the test and its stream not closed, so that the attachment still
    // exists when the terminal is closed.
    auto grant = run([this, spawned, workspace]() {
        return client->requestAttach(spawned.id, workspace, false, false, "", false);
    });
    std::string pid;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The file appears only once the shell has run, so this polls for up to ten seconds. While it
    // is missing or empty the read fails and leaves pid empty, which keeps the loop going.
    while (pid.empty() && std::chrono::steady_clock::now() < end) {
        std::ifstream(pidFile) >> pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(pid.empty());
    // Shows that the program is running before the close. Otherwise one that had ended by itself
    // would pass the check at the end.
    ASSERT_FALSE(processEnded(pid));
    run([this, spawned, workspace]() { return client->closeTerminal(spawned.id, workspace); });
    // The program may still be ending when the reply to the close arrives, so it gets a time limit
    // of its own.
    const auto closed = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!processEnded(pid) && std::chrono::steady_clock::now() < closed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop also ends when its time is up, so the state has to be tested once more.
    EXPECT_TRUE(processEnded(pid));
}

TEST_F(Session, ClosingOnADisconnectedClientIsCancellation) {
    startServer();
    connect();
    run([this]() { return client->disconnect(); });
    const std::string workspace = server->defaultWorkspaceID();
    // The terminal ID is well formed, though nothing was spawned, so the call gets past the check
    // of identifiers and ends because the client is disconnected.
    EXPECT_EQ(errorText([this, workspace]() {
                  return client->closeTerminal("0b8c7d4e-1f2a-4b3c-9d8e-7f6a5b4c3d2e", workspace);
              }),
              "CancellationError");
}

TEST_F(Session, WithoutSessionObjectsWorkspaceRequestsAreRefusedBeforeSending) {
    test::NerimTestServerConfig config;
    // The empty list means that the server offers no capabilities at all, session.objects
    // included.
    config.support = NerimProtocolSupport{1, 2, {}};
    startServer(std::move(config));
    connect();
    EXPECT_EQ(errorText([this]() { return client->listWorkspaces(); }),
              "unexpected Nerim message: session.objects capability was not negotiated");
    // The plain list doesn't depend on that capability, so the refusal above must leave the
    // connection usable.
    EXPECT_NO_THROW(run([this]() { return client->list(); }));
}

// These five are canonical lower-case UUIDs, each with its own digit. A reply can thus pass the
// format check and still name the wrong workspace or terminal, which is how the ownership checks
// are reached.
constexpr const char* W1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* W2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* T1 = "33333333-3333-4333-8333-333333333333";
constexpr const char* C1 = "44444444-4444-4444-8444-444444444444";
constexpr const char* A1 = "55555555-5555-4555-8555-555555555555";

// The revision defaults to 1 because the client refuses 0 as invalid metadata. Cases that leave it
// out fail, if at all, for another reason.
v1::WorkspaceInfo workspaceInfo(std::string id, std::string name, bool isDefault,
                                std::uint64_t revision = 1) {
    v1::WorkspaceInfo info;
    info.set_id(std::move(id));
    info.set_name(std::move(name));
    info.set_revision(revision);
    info.set_is_default(isDefault);
    return info;
}

// Valid as it stands for a request about the same workspace; a case changes only the part it wants
// refused.
v1::TerminalInfo terminalInfo(std::string id, std::string workspace,
                              v1::TerminalLifecycle lifecycle = v1::TERMINAL_LIFECYCLE_RUNNING) {
    v1::TerminalInfo info;
    info.set_id(std::move(id));
    info.set_workspace_id(std::move(workspace));
    info.set_lifecycle(lifecycle);
    info.set_status("running");
    return info;
}

// The defaults make an attachment that listAttachments accepts. Role and state are plain integers
// so that a case can pass 0, which the client must refuse. The arguments are positional, so
// changing a later one means repeating those before it.
v1::AttachmentInfo attachmentInfo(std::string id = A1, std::string connection = C1,
                                  std::string workspace = W1, std::string terminal = T1,
                                  int role = v1::ATTACHMENT_ROLE_VIEWER,
                                  int state = v1::ATTACHMENT_STATE_LIVE) {
    v1::AttachmentInfo info;
    info.set_id(std::move(id));
    info.set_connection_id(std::move(connection));
    info.set_workspace_id(std::move(workspace));
    info.set_terminal_id(std::move(terminal));
    info.set_role(static_cast<v1::AttachmentRole>(role));
    info.set_state(static_cast<v1::AttachmentState>(state));
    return info;
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// One reply the server sends, the operation that reads it, and the error text it must give
// (empty: success).
struct ReplyCase {
    std::string name;
    // A function and not a finished message, so the server builds a fresh response for each
    // request it answers.
    std::function<v1::Response()> reply;
    // Takes the shared pointer by value: a coroutine keeps its parameters in its frame, so the
    // client lives at least as long as the operation.
    std::function<asio::awaitable<void>(std::shared_ptr<NerimClient>)> operation;
    std::string text;
};

// This and the following wrappers drop the result of their call, which gives calls with different
// result types the one signature that ReplyCase needs. Only success or the error text matters to
// the table.
asio::awaitable<void> listWorkspaces(std::shared_ptr<NerimClient> client) {
    co_await client->listWorkspaces();
}
asio::awaitable<void> listTerminals(std::shared_ptr<NerimClient> client) {
    co_await client->listTerminals(W1, false);
}
asio::awaitable<void> listAttachments(std::shared_ptr<NerimClient> client) {
    co_await client->listAttachments(W1, T1);
}
// With an empty terminal ID the request covers the whole workspace. The reply's terminal then has
// nothing to be compared with, but its ID must still be canonical.
asio::awaitable<void> listAttachmentsOfWorkspace(std::shared_ptr<NerimClient> client) {
    co_await client->listAttachments(W1, "");
}
asio::awaitable<void> spawnIn(std::shared_ptr<NerimClient> client) {
    // Named: GCC 12 destroys a braced temporary of a co_await full-expression twice.
    NerimSpawnOptions options{"", {}, "", 24, 80, ""};
    co_await client->spawn(W1, std::move(options));
}
asio::awaitable<void> createWorkspace(std::shared_ptr<NerimClient> client) {
    co_await client->createWorkspace("x");
}
asio::awaitable<void> deleteWorkspace(std::shared_ptr<NerimClient> client) {
    co_await client->deleteWorkspace(W1);
}
asio::awaitable<void> closeTerminal(std::shared_ptr<NerimClient> client) {
    co_await client->closeTerminal(T1, W1);
}
asio::awaitable<void> renameTerminal(std::shared_ptr<NerimClient> client) {
    co_await client->renameTerminal(T1, W1, "n");
}
asio::awaitable<void> listPlain(std::shared_ptr<NerimClient> client) {
    co_await client->list();
}

v1::Response catalog(std::vector<v1::WorkspaceInfo> workspaces) {
    v1::Response response;
    // Selects the workspace list even if there are no workspaces to add. Without it an empty
    // catalog would be a response with no result, and would fail as the wrong type instead of as
    // an invalid catalog.
    response.mutable_workspace_list();
    for (auto& w : workspaces) {
        *response.mutable_workspace_list()->add_workspaces() = std::move(w);
    }
    return response;
}

v1::Response terminals(std::vector<v1::TerminalInfo> infos) {
    v1::Response response;
    // Also selects the result for an empty list, which is a valid answer here, unlike an empty
    // workspace catalog.
    auto& list = *response.mutable_terminal_list();
    for (auto& t : infos) {
        *list.add_terminals() = std::move(t);
    }
    return response;
}

v1::Response attachments(v1::AttachmentInfo info) {
    v1::Response response;
    *response.mutable_attachment_list()->add_attachments() = std::move(info);
    return response;
}

// Serves as the wrong kind of reply for the list operations. Close and rename use an empty
// terminal list for that purpose instead.
v1::Response ackReply() {
    v1::Response response;
    response.mutable_ack();
    return response;
}

// The refused replies start from valid records and change the part under test, so the text shows
// which rule refused them. Limits come in pairs: a workspace name of 128 letters passes and one of
// 129 is refused. A catalog needs exactly one default and no repeated name or ID.
std::vector<ReplyCase> replyCases() {
    const std::string bad = "unexpected Nerim message: ";
    return {
        {"CatalogOk",
         [] {
             return catalog({workspaceInfo(W1, "A", true), workspaceInfo(W2, "B", false)});
         },
         listWorkspaces, ""},
        {"CatalogEmpty", [] { return catalog({}); }, listWorkspaces,
         bad + "invalid Workspace catalog"},
        {"CatalogTwoDefaults",
         [] {
             // Names and IDs differ here, so the second default is the only thing wrong.
             return catalog({workspaceInfo(W1, "A", true), workspaceInfo(W2, "B", true)});
         },
         listWorkspaces, bad + "invalid Workspace catalog"},
        {"CatalogNoDefault", [] { return catalog({workspaceInfo(W1, "A", false)}); },
         listWorkspaces, bad + "invalid Workspace catalog"},
        {"CatalogSameName",
         [] {
             return catalog({workspaceInfo(W1, "A", true), workspaceInfo(W2, "A", false)});
         },
         listWorkspaces, bad + "invalid Workspace catalog"},
        {"CatalogEquivalentNames",
         [] {
             // Both names show as an e with an acute accent: the first is the single character
             // U+00E9, the second the letter e followed by the combining accent U+0301. Their
             // bytes differ, so a plain string comparison would let the pair through; names have
             // to be compared by Unicode equivalence.
             return catalog(
                 {workspaceInfo(W1, "\xC3\xA9", true), workspaceInfo(W2, "e\xCC\x81", false)});
         },
         listWorkspaces, bad + "invalid Workspace catalog"},
        {"CatalogSameID",
         [] {
             // The names differ, so the refusal can only come from the repeated ID.
             return catalog({workspaceInfo(W1, "A", true), workspaceInfo(W1, "B", false)});
         },
         listWorkspaces, bad + "invalid Workspace catalog"},
        {"WorkspaceUpperCaseID",
         [] { return catalog({workspaceInfo("11111111-1111-4111-8111-11111111111A", "A", true)}); },
         listWorkspaces, bad + "workspace ID is not a canonical UUID"},
        {"WorkspaceNoHyphens",
         [] { return catalog({workspaceInfo("11111111111141118111111111111111", "A", true)}); },
         listWorkspaces, bad + "workspace ID is not a canonical UUID"},
        {"WorkspaceLeadingBlank", [] { return catalog({workspaceInfo(W1, " A", true)}); },
         listWorkspaces, bad + "invalid Workspace metadata"},
        {"WorkspaceEmptyName", [] { return catalog({workspaceInfo(W1, "", true)}); },
         listWorkspaces, bad + "invalid Workspace metadata"},
        {"WorkspaceName128",
         [] { return catalog({workspaceInfo(W1, std::string(128, 'n'), true)}); }, listWorkspaces,
         ""},
        {"WorkspaceName129",
         [] { return catalog({workspaceInfo(W1, std::string(129, 'n'), true)}); }, listWorkspaces,
         bad + "invalid Workspace metadata"},
        {"WorkspaceTab", [] { return catalog({workspaceInfo(W1, "a\tb", true)}); }, listWorkspaces,
         bad + "invalid Workspace metadata"},
        {"WorkspaceZeroWidthJoiner",
         [] {
             // The bytes E2 80 8D are U+200D, which is invisible in a name. The literal is split
             // before the b because a hex escape takes in all the hex digits that follow, and b is
             // one.
             return catalog({workspaceInfo(W1,
                                           "a\xE2\x80\x8D"
                                           "b",
                                           true)});
         },
         listWorkspaces, bad + "invalid Workspace metadata"},
        {"WorkspaceRevisionZero", [] { return catalog({workspaceInfo(W1, "A", true, 0)}); },
         listWorkspaces, bad + "invalid Workspace metadata"},
        {"WorkspaceListWrongKind", ackReply, listWorkspaces,
         bad + "wrong response type for workspace list"},
        {"MutationWithoutRecord",
         [] {
             v1::Response r;
             // Selects the workspace result but leaves its fields unset. The client reports this
             // as a wrong response type and not as a bad ID or name.
             r.mutable_workspace();
             return r;
         },
         createWorkspace, bad + "wrong response type for workspace mutation"},
        {"DeletionWrongKind", [] { return catalog({}); }, deleteWorkspace,
         bad + "wrong response type for workspace deletion"},
        {"TerminalsEmpty", [] { return terminals({}); }, listTerminals, ""},
        {"TerminalOtherWorkspace", [] { return terminals({terminalInfo(T1, W2)}); }, listTerminals,
         bad + "Terminal belongs to the wrong Workspace"},
        {"TerminalUnspecified",
         [] { return terminals({terminalInfo(T1, W1, v1::TERMINAL_LIFECYCLE_UNSPECIFIED)}); },
         listTerminals, bad + "Terminal lifecycle is unspecified"},
        {"TerminalUnnamedLifecycle",
         [] { return terminals({terminalInfo(T1, W1, static_cast<v1::TerminalLifecycle>(42))}); },
         listTerminals, bad + "Terminal lifecycle is unspecified"},
        {"TerminalUpperCaseID",
         [] { return terminals({terminalInfo("33333333-3333-4333-8333-33333333333A", W1)}); },
         listTerminals, bad + "terminal ID is not a canonical UUID"},
        {"TerminalListWrongKind", ackReply, listTerminals,
         bad + "wrong response type for terminal list"},
        {"PlainListToleratesMissingLifecycle",
         [] {
             // Neither the ID, the empty workspace nor the unspecified lifecycle would pass
             // listTerminals. The plain list accepts all three, so the stricter checks must not be
             // moved into code that both share.
             v1::Response r;
             *r.mutable_list()->add_terminals() =
                 terminalInfo("x", "", v1::TERMINAL_LIFECYCLE_UNSPECIFIED);
             return r;
         },
         listPlain, ""},
        {"PlainListWrongKind", ackReply, listPlain, bad + "wrong response type for list request"},
        {"AttachmentOk", [] { return attachments(attachmentInfo()); }, listAttachments, ""},
        {"AttachmentOwnID", [] { return attachments(attachmentInfo("x")); }, listAttachments,
         bad + "attachment ID is not a canonical UUID"},
        {"AttachmentConnection", [] { return attachments(attachmentInfo(A1, "x")); },
         listAttachments, bad + "connection ID is not a canonical UUID"},
        {"AttachmentOtherWorkspace", [] { return attachments(attachmentInfo(A1, C1, W2)); },
         listAttachments, bad + "Attachment ownership mismatch"},
        {"AttachmentOtherTerminal", [] { return attachments(attachmentInfo(A1, C1, W1, W2)); },
         listAttachments, bad + "Attachment ownership mismatch"},
        {"AttachmentAnyTerminalStillCanonical",
         [] { return attachments(attachmentInfo(A1, C1, W1, "x")); }, listAttachmentsOfWorkspace,
         bad + "terminal ID is not a canonical UUID"},
        {"AttachmentRole", [] { return attachments(attachmentInfo(A1, C1, W1, T1, 0)); },
         listAttachments, bad + "invalid Attachment role"},
        {"AttachmentState", [] { return attachments(attachmentInfo(A1, C1, W1, T1, 1, 0)); },
         listAttachments, bad + "invalid Attachment state"},
        {"AttachmentListWrongKind", ackReply, listAttachments,
         bad + "wrong response type for attachment list"},
        {"SpawnWithoutTerminal",
         [] {
             v1::Response r;
             // A spawn result that carries no terminal must be refused, not read as a terminal
             // with empty fields.
             r.mutable_spawn();
             return r;
         },
         spawnIn, bad + "wrong response type for spawn request"},
        {"SpawnOtherWorkspace",
         [] {
             // The terminal is valid in itself, but spawnIn asked for W1 and the reply says W2.
             v1::Response r;
             *r.mutable_spawn()->mutable_terminal() = terminalInfo(T1, W2);
             return r;
         },
         spawnIn, bad + "Terminal belongs to the wrong Workspace"},
        {"CloseWrongKind", [] { return terminals({}); }, closeTerminal,
         bad + "wrong response type for close request"},
        {"RenameWrongKind", [] { return terminals({}); }, renameTerminal,
         bad + "wrong response type for rename terminal request"},
        {"ServerError",
         [] {
             v1::Response r;
             // An error result is taken as the server's error before the type of the reply is
             // judged, so the text is code and message without the prefix for unexpected messages.
             r.mutable_error()->set_code("nope");
             r.mutable_error()->set_message("why");
             return r;
         },
         renameTerminal, "nope: why"},
    };
}

class ReplyValidation : public ClientFixture, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyValidation, AcceptsOrRefusesWithItsText) {
    const auto& c = GetParam();
    test::NerimTestServerConfig config;
    // Copies the reply function into the override, which ignores the request: whatever the
    // operation sends, it gets this reply.
    config.replyOverride = [reply = c.reply](const v1::Request&) -> std::optional<v1::Response> {
        return reply();
    };
    startServer(std::move(config));
    connect();
    // Holds the error's text, or a fixed marker when the operation succeeds.
    const std::string text =
        errorText([this, operation = c.operation]() { return operation(client); });
    // The table writes success as an empty text, so it is translated to that marker here. An
    // operation that wrongly succeeds then shows up as a mismatch too.
    EXPECT_EQ(text, c.text.empty() ? "<no error>" : c.text);
}

// The case name becomes part of the test name, so names in the table must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReplyValidation, ::testing::ValuesIn(replyCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(Session, IdentifiersAreTestedBeforeAnythingIsSent) {
    startServer();
    connect();
    // Counted after connecting, so the frames of the connection's own setup are in the baseline.
    const auto before = server->receivedFrames().size();
    EXPECT_EQ(errorText([this]() { return client->listTerminals("NOT-A-UUID", false); }),
              "unexpected Nerim message: workspace ID is not a canonical UUID");
    // The workspace ID is valid and the terminal ID differs from a canonical one only in its
    // upper-case A, so the case of the letters alone is enough for a refusal.
    EXPECT_EQ(errorText([this]() {
                  return client->closeTerminal("33333333-3333-4333-8333-33333333333A", W1);
              }),
              "unexpected Nerim message: terminal ID is not a canonical UUID");
    // An unchanged count shows that both refusals came from the client itself and not from the
    // server.
    EXPECT_EQ(server->receivedFrames().size(), before);
}

} // namespace
} // namespace nerim
