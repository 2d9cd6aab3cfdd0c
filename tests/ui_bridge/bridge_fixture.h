/*
 * Builds, for each test, the chain from a running server down to a bridge on screen, and takes it
 * apart in a fixed order. A test calls startServer first, since the later helpers use the server,
 * client and attacher it makes; spawnTerminal then gives an id, attach an attachment for it, and
 * makeBridge a bridge whose callbacks write into one shared BridgeReports. Network work runs on
 * the core executor while the GUI thread blocks in runSync. Bridge tasks run on the GUI executor
 * and advance only while the event loop turns, hence waitFor. Bridges and attachments are also
 * kept in lists, so that TearDown can end their work before the executors go.
 */
#pragma once
// Terminal bridges in a real window under the test display: the Nerim test server over real
// QUIC on loopback with real shells on pseudo-terminals, a real client and attachments (byte
// stream or semantic by the server's capabilities), the bridges' tasks on the GUI executor,
// pinned fonts and private defaults.
#include <QApplication>
#include <QLayout>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <core/client/nerim_client.h>
#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <core/streaming/nerim_terminal_attacher.h>
#include <core/streaming/terminal_attachment.h>
#include <protocol/protocol_capability.h>
#include <support/nerim_test_server.h>
#include <support/temporary_folder.h>
#include <support/test_application.h>
#include <support/test_window.h>
#include <support/view_screen_text.h>
#include <terminal/emulator/screen_reader.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/bridge/nerim_shell_session_bridge.h>
#include <ui/bridge/nerim_terminal_bridge.h>
#include <ui/bridge/nerim_terminal_surface.h>
#include <ui/gui_executor.h>
#include <ui/nerim_palette.h>

#include "../core/platform/run_sync.h"

namespace nerim::test {

// What a bridge told its session, in order.
struct BridgeReports {
    // Each list keeps its own order, but nothing records how a status fell relative to a title or
    // a lease change. Repeats are kept, so a test can tell one report from two.
    std::vector<std::string> statuses;
    std::vector<std::string> titles;
    std::vector<bool> interactive;
    std::vector<bool> leases;
    int readOnlyInputs = 0;
    // The what() text of each error, such as "scripted send failure", not the exception itself.
    std::vector<std::string> disconnects;

    // Compares whole strings: for the statuses a, b, a, the count of "a" is 2. A status that was
    // never reported gives 0.
    int count(const std::string& status) const {
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
    }
};

// Chooses what the server offers: legacy takes the semantic state capability away and sends plain
// output on attach streams, semantic keeps the capability and turns that output off.
enum class AttachmentKind { legacy, semantic };

class BridgeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        application_ = std::make_unique<TestApplication>("ui_bridge_tests");
        applyNerimLook();
        // Zero stops the cursor from blinking, so no timer repaints a view in the middle of a
        // test.
        QApplication::setCursorFlashTime(0);
        gui_ = std::make_unique<GuiContext>();
        defaults_ = std::make_unique<UserDefaults>(folder_.path() / "defaults.json");
        // Stored before the preferences are built on these defaults, so they have the pinned
        // family from the start and not as a later change.
        defaults_->setValue(std::string(terminalFontFamilyKey), "DejaVu Sans Mono");
        preferences_ = std::make_unique<NerimTerminalPreferences>(*defaults_);
        knownHosts_ =
            std::make_shared<NerimKnownHosts>(core_.executor(), folder_.path() / "known_hosts");
        window_ = makeTestWindow();
        window_->resize(1220, 780);
        parking_ = new NerimTerminalParking(window_.get()); // child of the window
        surface_ = std::make_unique<NerimTerminalSurface>(*parking_, preferences_.get());
        // The layout makes the surface a child of the window while surface_ still owns it.
        // Deleting the window first would delete the surface too and leave surface_ to delete it a
        // second time.
        window_->layout()->addWidget(surface_.get());
    }

    // Runs in the reverse of the dependencies: bridges, attachments, the wait for tasks, widgets,
    // client, server, preferences, GUI executor, application. Members reset here may be null when
    // a test never called startServer.
    void TearDown() override {
        // The tasks must end on the GUI executor before it goes.
        std::vector<Task<void>> tasks;
        // The task handles are copied out first, because they can be reached only through the
        // bridges and the list is cleared next. A handle that tests false stands for no task and
        // is left out.
        for (const auto& bridge : bridges_) {
            if (bridge->eventTask()) {
                tasks.push_back(bridge->eventTask());
            }
            if (bridge->inputSendTail()) {
                tasks.push_back(bridge->inputSendTail());
            }
            if (bridge->lastPublication()) {
                tasks.push_back(bridge->lastPublication());
            }
            if (bridge->lastHistoryRequest()) {
                tasks.push_back(bridge->lastHistoryRequest());
            }
        }
        bridges_.clear();
        for (const auto& attachment : attachments_) {
            // Cancelled before the wait below, so that a task still reading from an attachment is
            // not left waiting for more. The lambda holds its own pointer to the attachment.
            testing::runSync(core_.executor(), [attachment] { return attachment->cancel(); });
        }
        attachments_.clear();
        // Turning the event loop is what lets tasks on the GUI executor finish; a plain blocking
        // wait would stall them. With no bridges the list is empty and the condition holds at
        // once. After 20 seconds the test fails, but as an expectation, so the rest of the
        // teardown still runs.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return std::all_of(tasks.begin(), tasks.end(),
                                   [](const Task<void>& task) { return task.isFinished(); });
            },
            20'000));
        tasks.clear(); // their strands belong to the GUI context
        // The surface parks its hosts as it goes, so it goes before the window, whose children
        // go in the order they came: the parking place first.
        surface_.reset();
        window_.reset();
        attacher_.reset();
        if (client_) {
            // Disconnects while the server and the core executor still run; only then are the
            // client and the server released.
            testing::runSync(core_.executor(), [this] { return client_->disconnect(); });
        }
        client_.reset();
        server_.reset();
        preferences_.reset();
        gui_.reset();
        application_.reset();
    }

    // Starts from full support and removes what the arguments rule out. Legacy with datagrams
    // loses only the semantic state, semantic without datagrams loses only the datagram state, and
    // legacy without datagrams loses both.
    static NerimProtocolSupport support(AttachmentKind kind, bool datagrams = true) {
        auto support = NerimTestServer::fullSupport();
        std::erase_if(support.capabilities, [&](const NerimCapabilityRange& range) {
            return (kind == AttachmentKind::legacy &&
                    range.name == NerimProtocolCapability::semanticState) ||
                   (!datagrams && range.name == NerimProtocolCapability::datagramState);
        });
        return support;
    }

    // Makes the server, then a connected client, then the attacher on that client. The plan's
    // outputOnAttachStreams is overwritten from the kind, so setting it in the argument has no
    // effect; the other plan fields pass through.
    NerimTestServer& startServer(AttachmentKind kind, StreamingPlan plan = {},
                                 bool datagrams = true) {
        NerimTestServerConfig config;
        config.support = support(kind, datagrams);
        // The client connects with this same identity, so the server must know its key before the
        // connect below.
        config.authorizedKeys = {identity_.authorizedKey()};
        // A server that exports states sends no plain output on their attachments.
        plan.outputOnAttachStreams = kind == AttachmentKind::legacy;
        config.streaming = std::move(plan);
        server_ = std::make_unique<NerimTestServer>(std::move(config));
        // The GUI thread waits for the connect, as only a test may.
        client_ = testing::runSync(core_.executor(), [this, port = server_->port()] {
            // The known hosts file lies in the test's own folder, so the server's key is new to
            // it; acceptNew lets the first connect succeed without a prompt.
            NerimConnectionProfile profile{"127.0.0.1", port, "tester",
                                           NerimHostTrustPolicy::acceptNew};
            NerimClientEnvironment environment{core_.executor(), &core_.continuousClock(), nullptr};
            return NerimClient::connect(
                profile, identity_, knownHosts_, NerimTransportBackends::current,
                NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off, environment);
        });
        attacher_ =
            NerimTerminalAttacher::make(client_, {core_.executor(), &core_.continuousClock()});
        return *server_;
    }

    // Needs startServer first. Blocks the GUI thread until the server has answered, and returns
    // the id that attach() takes.
    std::string spawnTerminal(std::uint32_t rows = 24, std::uint32_t columns = 80) {
        const std::string workspace = server_->defaultWorkspaceID();
        auto terminal = testing::runSync(core_.executor(), [this, workspace, rows, columns] {
            return client_->spawn(
                workspace,
                NerimSpawnOptions{"sh", {"/bin/sh"}, "", rows, columns, "xterm-256color"});
        });
        return terminal.id;
    }

    std::shared_ptr<NerimTerminalAttachment> attach(const std::string& terminalID,
                                                    bool readOnly = false) {
        const std::string workspace = server_->defaultWorkspaceID();
        auto attachment = testing::runSync(core_.executor(), [=, this] {
            return attacher_->attach(terminalID, workspace, readOnly, false, "", false);
        });
        // Recorded so that TearDown cancels it, even when the test drops its own pointer earlier.
        attachments_.push_back(attachment);
        return attachment;
    }

    // An attachment made from the client's grant after `edit` changed it, for what the server
    // cannot report by itself (a terminal of four billion rows).
    std::shared_ptr<NerimTerminalAttachment>
    attachEdited(const std::string& terminalID,
                 std::function<void(NerimTerminalAttachmentParameters&)> edit) {
        const std::string workspace = server_->defaultWorkspaceID();
        // A coroutine lambda reads its captures from the lambda object, so they are taken by value
        // and the object is handed to runSync below, which blocks until the coroutine is done.
        auto make = [this, terminalID, workspace,
                     edit]() -> asio::awaitable<std::shared_ptr<NerimTerminalAttachment>> {
            auto grant =
                co_await client_->requestAttach(terminalID, workspace, false, false, "", false);
            // The edit has to come before the parameters are moved into the attachment; afterwards
            // it would change only the emptied grant.
            edit(grant.parameters);
            auto attachment = NerimTerminalAttachment::make(
                std::move(grant.parameters), {core_.executor(), &core_.continuousClock()}, {});
            co_await attachment->startReceiving(std::nullopt);
            co_return attachment;
        };
        auto attachment = testing::runSync(core_.executor(), std::move(make));
        attachments_.push_back(attachment);
        return attachment;
    }

    NerimTerminalBridgeCallbacks recordingCallbacks() {
        // The callbacks hold the record itself and not the fixture, so a late report still has
        // somewhere to go. Several bridges of one test write into the same record.
        auto reports = reports_;
        return {
            .statusChanged = [reports](std::string s) { reports->statuses.push_back(s); },
            .titleChanged = [reports](std::string t) { reports->titles.push_back(t); },
            .interactiveChanged = [reports](bool i) { reports->interactive.push_back(i); },
            .leaseChanged = [reports](bool r) { reports->leases.push_back(r); },
            .readOnlyInputAttempted = [reports] { ++reports->readOnlyInputs; },
            .disconnected =
                [reports](std::exception_ptr error) {
                    // An exception_ptr can be read only by throwing it again, so the pointer must
                    // not be null. An error that does not derive from std::exception would leave
                    // this callback.
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception& e) {
                        reports->disconnects.emplace_back(e.what());
                    }
                },
        };
    }

    NerimTerminalBridgeEnvironment environment() {
        // The preferences are passed as a plain pointer, which holds because TearDown lets go of
        // the bridges before it resets them.
        return {gui_->executor(), preferences_.get(), {}};
    }

    // A bridge made as a session makes one, reporting to `reports()`.
    std::shared_ptr<NerimTerminalBridge>
    makeBridge(const std::shared_ptr<NerimTerminalAttaching>& attachment) {
        auto bridge = NerimTerminalBridge::make(nerimRemoteTerminalView(*attachment, environment()),
                                                attachment, recordingCallbacks(), environment());
        bridges_.push_back(bridge);
        return bridge;
    }

    // For a bridge that makeBridge did not make, such as a shell session's: TearDown then waits
    // for its tasks too. The pointer must not be null, since TearDown reads each entry.
    void keep(const std::shared_ptr<NerimTerminalBridge>& bridge) { bridges_.push_back(bridge); }

    // A failed ASSERT returns from this function only, so a caller that depends on the window has
    // to check HasFailure() itself.
    void showWindow() {
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }

    // A new legacy terminal's bridge, shown in the active window with its view focused.
    std::shared_ptr<NerimTerminalBridge> focusedLegacyBridge() {
        startServer(AttachmentKind::legacy);
        auto bridge = makeBridge(attach(spawnTerminal()));
        surface_->showBridge(bridge);
        showWindow();
        // Focus arrives through window events after activation, so it is waited for. This function
        // returns a value, where ASSERT cannot be used; a missing focus is recorded and the bridge
        // is returned all the same.
        EXPECT_TRUE(
            waitFor([&] { return QApplication::focusWidget() == &bridge->terminalView(); }));
        return bridge;
    }

    // Runs the event loop between checks and returns as soon as the condition holds, or false at
    // the timeout. The condition is called many times, so it should have no side effects.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20'000) {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    static std::string screenText(brisel::TerminalView& view) { return viewScreenText(view); }
    static bool shows(brisel::TerminalView& view, const std::string& text) {
        return viewShows(view, text);
    }

    // The input bytes the server received on an attachment, in order.
    std::string inputReceived(const std::string& attachmentID) const {
        // Joins the input of successive commands, so their boundaries are lost: "a" then "bc"
        // reads the same as "abc". Commands without input are skipped.
        std::string input;
        for (const auto& command : server_->terminalCommands(attachmentID)) {
            if (command.has_input()) {
                input += command.input();
            }
        }
        return input;
    }

    std::vector<v1::TerminalCommand> commands(const std::string& attachmentID) const {
        return server_->terminalCommands(attachmentID);
    }

    static v1::TerminalEvent outputEvent(std::string bytes) {
        v1::TerminalEvent event;
        event.set_output(std::move(bytes));
        return event;
    }

    const BridgeReports& reports() const { return *reports_; }

    std::unique_ptr<TestApplication> application_;
    std::unique_ptr<GuiContext> gui_;
    // Its own threads let network work go on while the GUI thread blocks in runSync. Declared
    // before the members that use its executor, so it is destroyed after them.
    CoreContext core_{ThreadCount{2}};
    // Declared before the defaults and the known hosts, whose files lie in it, so it is destroyed
    // after both.
    TemporaryFolder folder_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<NerimTerminalPreferences> preferences_;
    NerimIdentity identity_ = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    std::shared_ptr<NerimKnownHosts> knownHosts_;
    std::unique_ptr<NerimTestServer> server_;
    std::shared_ptr<NerimClient> client_;
    std::shared_ptr<NerimTerminalAttacher> attacher_;
    std::unique_ptr<QWidget> window_;
    NerimTerminalParking* parking_ = nullptr;
    // In the window, but owned here: it must go before the window's parking place.
    std::unique_ptr<NerimTerminalSurface> surface_;

private:
    std::shared_ptr<BridgeReports> reports_ = std::make_shared<BridgeReports>();
    std::vector<std::shared_ptr<NerimTerminalBridge>> bridges_;
    std::vector<std::shared_ptr<NerimTerminalAttachment>> attachments_;
};

} // namespace nerim::test
