/*
 * Runs a workspace's connect against a test server and checks the state it leaves: status, error
 * message, client, unlocked identity and pending trust request. A test starts the server, makes
 * the workspace, runs ensureConnected on the main executor and then inspects the model inside
 * read. Counts kept by the server and the presence gate show what the status cannot, such as a
 * second handshake or a repeated key prompt. The cases cover session listing, certificate trust,
 * refusals by server, gate and polkit, cancellation, and callers that overlap.
 */
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include <core/client/nerim_terminal_capabilities.h>
#include <core/identity/nerim_keychain_error.h>
#include <core/identity/polkit_user_presence_gate.h>
#include <protocol/nerim_protocol_error.h>
#include <support/case_names.h>
#include <support/scratch_folder.h>
#include <support/scripted_polkit_authority.h>

#include "workspace_fixture.h"

namespace nerim::testing {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

using Connecting = WorkspaceFixture;

// Typed as the status variant and not as its alternatives, so that comparisons with ws.status()
// have the same variant type on both sides.
const NerimWorkspaceStatus disconnected = NerimWorkspaceDisconnected{};
const NerimWorkspaceStatus connected = NerimWorkspaceConnected{};

// With session objects available, the connect looks up the default workspace first and then asks
// for that workspace's terminals alone, without the plain list request.
TEST_F(Connecting, SessionObjectsAskOnlyForTheDefaultWorkspacesTerminals) {
    auto& server = startServer();
    const std::string defaultID = server.defaultWorkspaceID();
    const std::string otherID = UUID::random().lowercaseString();
    // The default workspace is listed second and marked by is_default, so code that simply took
    // the first entry would ask for otherID and fail below.
    server.registerHandler(v1::Request::kListWorkspaces, [=](test::RequestContext& context) {
        v1::Response response;
        auto* other = response.mutable_workspace_list()->add_workspaces();
        other->set_id(otherID);
        other->set_name("A");
        other->set_revision(1);
        auto* chosen = response.mutable_workspace_list()->add_workspaces();
        chosen->set_id(defaultID);
        chosen->set_name("B");
        chosen->set_revision(1);
        chosen->set_is_default(true);
        context.reply(std::move(response));
    });
    auto& ws = makeWorkspace();
    onMain([&] { return ws.ensureConnected(); });

    // The frames themselves are searched because the test needs the workspace ID inside the
    // request, which a count from requestsOf would not give.
    std::vector<v1::ListTerminalsRequest> asked;
    for (const auto& frame : server.receivedFrames()) {
        if (frame.message.has_request() && frame.message.request().has_list_terminals()) {
            asked.push_back(frame.message.request().list_terminals());
        }
    }
    // Stops here unless there is exactly one request, since asked[0] is read next. The workspace's
    // error is streamed in so that a failed connect shows its cause.
    ASSERT_EQ(asked.size(), 1u) << read([&] { return ws.errorMessage().value_or(""); });
    EXPECT_EQ(asked[0].workspace_id(), defaultID);
    EXPECT_FALSE(asked[0].include_exited());
    EXPECT_EQ(requestsOf(v1::Request::kList), 0u);
    read([&] {
        EXPECT_EQ(ws.status(), connected);
        EXPECT_EQ(ws.defaultServerWorkspaceID(), defaultID);
        // The phase still reads loadingSessions after a successful connect, so it does not tell
        // whether one is running; hasConnectionTask does.
        EXPECT_EQ(ws.connectionPhase(), NerimConnectionPhase::loadingSessions);
        EXPECT_FALSE(ws.hasConnectionTask());
        EXPECT_TRUE(ws.client());
        EXPECT_TRUE(ws.attacher());
        // An ASSERT inside a lambda leaves only the lambda, which is enough to protect the call to
        // back() below.
        ASSERT_FALSE(forwarding->clients.empty());
        EXPECT_EQ(forwarding->clients.back(), ws.client());
        EXPECT_EQ(unlockedKeys, std::vector<std::string>{identity.authorizedKey()});
        EXPECT_EQ(textScope->scopes.size(), 1u);
        EXPECT_TRUE(ws.canUseNerimClient());
    });
    EXPECT_EQ(gate->reasons(),
              std::vector<std::string>{"Unlock the private key for connecting to Lab"});
}

// A server without session objects gets one plain list request and neither of the workspace
// requests, and the model then has no default workspace ID.
TEST_F(Connecting, WithoutSessionObjectsOnePlainListAndNoDefaultWorkspace) {
    test::NerimTestServerConfig config;
    config.support = test::NerimTestServer::fullSupport();
    // Only this one capability is taken from full support, so the different requests can be put
    // down to its absence.
    std::erase_if(config.support.capabilities,
                  [](const auto& capability) { return capability.name == "session.objects"; });
    startServer(std::move(config));
    auto& ws = makeWorkspace();
    onMain([&] { return ws.ensureConnected(); });
    EXPECT_EQ(requestsOf(v1::Request::kList), 1u);
    EXPECT_EQ(requestsOf(v1::Request::kListWorkspaces), 0u);
    EXPECT_EQ(requestsOf(v1::Request::kListTerminals), 0u);
    read([&] {
        EXPECT_EQ(ws.status(), connected);
        EXPECT_FALSE(ws.defaultServerWorkspaceID());
    });
}

// An unknown certificate is a question and not a failure: the connect ends disconnected, with no
// error message and no client, and leaves a trust request to be answered.
TEST_F(Connecting, FirstContactAsksRejectDiscardsAcceptRecordsAndConnects) {
    startServer();
    auto& ws = makeWorkspace(false);
    onMain([&] { return ws.ensureConnected(); });
    auto request = read([&] {
        EXPECT_EQ(ws.status(), disconnected);
        EXPECT_FALSE(ws.errorMessage());
        EXPECT_FALSE(ws.client());
        return ws.hostTrustRequest();
    });
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->isCertificateChange());

    onMain([&] { return ws.rejectHostTrust(); });
    read([&] {
        EXPECT_FALSE(ws.hostTrustRequest());
        EXPECT_EQ(ws.status(), disconnected);
    });
    // Rejecting must also clear the request held by the known-hosts store, not just the model's
    // copy. The store is asked on the core executor.
    EXPECT_FALSE(runSync(core.executor(), [&] {
        return knownHosts->pendingTrustRequest("127.0.0.1", server->port());
    }));

    // The rejection recorded nothing, so the same server raises the question again.
    onMain([&] { return ws.ensureConnected(); });
    request = read([&] { return ws.hostTrustRequest(); });
    ASSERT_TRUE(request);
    // Accepting connects by itself; no further ensureConnected is needed to reach the connected
    // status.
    onMain([&, r = *request] { return ws.acceptHostTrust(r); });
    read([&] {
        EXPECT_EQ(ws.status(), connected);
        EXPECT_FALSE(ws.hostTrustRequest());
    });
    EXPECT_TRUE(std::filesystem::exists(knownHostsFile));
    // One key unlock for all three connects.
    EXPECT_EQ(gate->prompts(), 1u);
}

// A trust request is valid only for the known-hosts state it was made from. If the file changes in
// between, accepting it must fail and ask for a new connect.
TEST_F(Connecting, ConfirmationOfAStaleRequestFailsWithoutConnecting) {
    startServer();
    auto& ws = makeWorkspace(false);
    onMain([&] { return ws.ensureConnected(); });
    auto request = read([&] { return ws.hostTrustRequest(); });
    ASSERT_TRUE(request);
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // new content is in place before the accept. The entry names a different host, so it is the
    // change itself, not a conflicting fingerprint, that makes the request stale.
    std::ofstream(knownHostsFile) << "[elsewhere.example]:22 SHA256:AAAA\n";
    // The server counted the connection before it sent the key the request is about; whether it
    // also counted a finished handshake depends on timing.
    const auto connections = server->quicRecord().connections;

    onMain([&, r = *request] { return ws.acceptHostTrust(r); });
    const std::string expected = "The known-hosts file or the trust request changed; connect "
                                 "again to review the certificate";
    read([&] {
        EXPECT_EQ(ws.status(), NerimWorkspaceStatus(NerimWorkspaceFailed{expected}));
        EXPECT_EQ(ws.errorMessage(), expected);
    });
    // An unchanged count shows that the accept gave up before it opened another connection.
    EXPECT_EQ(server->quicRecord().connections, connections);
}

// Each row lets one side refuse while the other agrees: an unknown key with a confirmed prompt, or
// a known key with a refused prompt.
struct RefusalCase {
    const char* name;
    bool serverKnowsKey;
    HeldPresenceGate::Answer gateAnswer;
};

// WorkspaceFixture already brings in testing::Test, so only the parameter interface is added;
// TestWithParam would add a second Test base.
class Refusals : public WorkspaceFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, FailWithTheRefusersTextAndKeepNoClient) {
    test::NerimTestServerConfig config;
    // Authorizing only a freshly generated key leaves the workspace's own key unknown to the
    // server.
    if (!GetParam().serverKnowsKey) {
        config.authorizedKeys = {
            NerimIdentity::generate(NerimKeyAlgorithm::ed25519).authorizedKey()};
    }
    startServer(std::move(config));
    gate->script(GetParam().gateAnswer);
    auto& ws = makeWorkspace();
    onMain([&] { return ws.ensureConnected(); });
    read([&] {
        // Guards the std::get below, which throws if the status holds another alternative.
        ASSERT_TRUE(std::holds_alternative<NerimWorkspaceFailed>(ws.status()));
        const auto message = std::get<NerimWorkspaceFailed>(ws.status()).message;
        EXPECT_EQ(ws.errorMessage(), message);
        // In the interface language (English here), never the error's own key or code.
        if (GetParam().gateAnswer == HeldPresenceGate::Answer::refuse) {
            EXPECT_EQ(message, "Local authentication failed");
            EXPECT_FALSE(ws.unlockedIdentity());
        } else {
            // Only the prefix is compared, as the server's own detail follows it. The identity
            // stays unlocked because this refusal comes after the gate has confirmed; a refusal by
            // the gate leaves none.
            EXPECT_TRUE(message.starts_with("The server refused the authentication: ")) << message;
            EXPECT_TRUE(ws.unlockedIdentity());
        }
        EXPECT_FALSE(ws.client());
        EXPECT_FALSE(ws.hasConnectionTask());
    });
}

INSTANTIATE_TEST_SUITE_P(
    Connecting, Refusals,
    ::testing::Values(RefusalCase{"ServerRefusesTheKey", false, HeldPresenceGate::Answer::confirm},
                      RefusalCase{"GateRefuses", true, HeldPresenceGate::Answer::refuse}),
    [](const auto& info) { return std::string(info.param.name); });

// The key unlocked through the desktop's gate, polkit, which a scripted authority on a private
// system bus answers.
struct PolkitCase {
    const char* name;
    test::ScriptedPolkitAuthority::Answer answer;
    // None: the connect ends as a cancel, with no message.
    std::optional<NerimKeychainError::Kind> failure;

    friend void PrintTo(const PolkitCase& c, std::ostream* out) { *out << c.name; }
};

class PolkitAnswers : public WorkspaceFixture, public ::testing::WithParamInterface<PolkitCase> {};

// Dismissing the dialog counts as the user's cancel, while a missing agent or action is a failure
// with a message. In all three rows no identity is unlocked and no client is kept.
TEST_P(PolkitAnswers, ReachTheHostAsACancelOrAMessageSayingWhatToDo) {
    startServer();
    test::ScratchFolder bus("nerim-polkit-bus");
    test::ScriptedPolkitAuthority authority(bus.path());
    authority.script(GetParam().answer);
    auto pool = std::make_shared<BlockingPool>(ThreadCount{1});
    // Replaced before makeWorkspace, so that the workspace made next unlocks its key through
    // polkit on the private bus and not through the fixture's scripted gate.
    keychain = std::make_shared<NerimKeychain>(
        std::make_shared<SecretServiceStore>("app.nerim-shell.test." + keyID.lowercaseString()),
        std::make_shared<PolkitUserPresenceGate>(pool, authority.busAddress()), pool);
    auto& ws = makeWorkspace();
    onMain([&] { return ws.ensureConnected(); });
    read([&] {
        if (const auto& kind = GetParam().failure) {
            // In the interface language (English here), as the key's own text says it.
            const std::string text = localization->text(NerimKeychainError(*kind).what());
            // what() serves as the lookup key here. A lookup that merely returned the key would
            // satisfy the two comparisons below, so this makes sure there is a real text.
            EXPECT_NE(text, NerimKeychainError(*kind).what());
            EXPECT_EQ(ws.status(), NerimWorkspaceStatus(NerimWorkspaceFailed{text}));
            EXPECT_EQ(ws.errorMessage(), text);
        } else {
            EXPECT_EQ(ws.status(), NerimWorkspaceStatus(NerimWorkspaceDisconnected{}));
            EXPECT_EQ(ws.errorMessage(), std::nullopt);
        }
        EXPECT_FALSE(ws.unlockedIdentity());
        EXPECT_FALSE(ws.client());
    });
    // One check means that the unlock is not tried again after the authority's answer.
    EXPECT_EQ(authority.checks().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Connecting, PolkitAnswers,
    ::testing::Values(PolkitCase{"Dismissed", test::ScriptedPolkitAuthority::Answer::dismiss, {}},
                      PolkitCase{"NoAgent", test::ScriptedPolkitAuthority::Answer::noAgent,
                                 NerimKeychainError::Kind::polkitAgentMissing},
                      PolkitCase{"ActionNotInstalled",
                                 test::ScriptedPolkitAuthority::Answer::unregisteredAction,
                                 NerimKeychainError::Kind::polkitActionMissing}),
    [](const auto& info) { return std::string(info.param.name); });

// The server refuses both connects, yet the key is unlocked once: the second attempt reuses the
// identity left by the first. The two text scopes show that the second connect really ran.
TEST_F(Connecting, AFailedConnectKeepsTheIdentityForTheNext) {
    test::NerimTestServerConfig config;
    config.authorizedKeys = {NerimIdentity::generate(NerimKeyAlgorithm::ed25519).authorizedKey()};
    startServer(std::move(config));
    auto& ws = makeWorkspace();
    onMain([&] { return ws.ensureConnected(); });
    onMain([&] { return ws.ensureConnected(); });
    read([&] {
        EXPECT_TRUE(std::holds_alternative<NerimWorkspaceFailed>(ws.status()));
        EXPECT_EQ(unlockedKeys.size(), 1u);
    });
    EXPECT_EQ(gate->prompts(), 1u);
    EXPECT_EQ(textScope->scopes.size(), 2u);
}

// A confirmation that arrives after the cancel must change nothing: no identity is kept, no unlock
// is reported and no handshake takes place.
TEST_F(Connecting, CancelDuringThePromptDropsTheLaterIdentity) {
    startServer();
    gate->script(HeldPresenceGate::Answer::hold);
    auto& ws = makeWorkspace();
    const auto handshakes = server->quicRecord().handshakes;
    // Started without waiting, because this connect cannot finish while the gate holds its prompt.
    start([&] { return ws.ensureConnected(); });
    // Makes sure the connect has reached the gate; a cancel sent earlier would not test a prompt
    // that is already open.
    ASSERT_TRUE(gate->waitForPrompts(1));
    EXPECT_TRUE(read([&] { return ws.isConnecting(); }));
    start([&] { return ws.cancelConnect(); });
    // The workspace must settle while the prompt is still held, so the cancel may not depend on
    // the gate's answer.
    ASSERT_TRUE(eventually([&] {
        return read([&] { return ws.status() == disconnected && !ws.hasConnectionTask(); });
    }));
    gate->release(true);
    // The expected outcome is that nothing happens, which gives no event to wait for. The pause
    // lets a wrongly accepted identity show up before the checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    read([&] {
        EXPECT_EQ(ws.status(), disconnected);
        EXPECT_FALSE(ws.unlockedIdentity());
        EXPECT_TRUE(unlockedKeys.empty());
    });
    EXPECT_EQ(server->quicRecord().handshakes, handshakes);
}

// A call made while a connect is under way joins it, so both callers finish on the same
// connection.
TEST_F(Connecting, TwoCallersShareOneHandshake) {
    startServer();
    auto& ws = makeWorkspace();
    const auto handshakes = server->quicRecord().handshakes;
    // Both tasks are spawned before either is joined. Awaiting the first call before making the
    // second would only test a workspace that is already connected.
    onMain([&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto first = Task<void>::spawn(executor, [&] { return ws.ensureConnected(); });
        auto second = Task<void>::spawn(executor, [&] { return ws.ensureConnected(); });
        co_await first.join();
        co_await second.join();
    });
    EXPECT_EQ(server->quicRecord().handshakes, handshakes + 1);
    EXPECT_EQ(read([&] { return ws.status(); }), connected);
}

} // namespace
} // namespace nerim::testing
