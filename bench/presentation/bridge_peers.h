#pragma once
// Remote terminals for the presentation benchmarks: the Nerim test server over real QUIC on
// loopback with its real shells, one client, byte-stream attachments (or semantic ones, whose
// states the caller pushes), and bridges on the GUI executor in one window of 1220 x 780 with a
// terminal pane and its parking place.
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <core/client/nerim_client.h>
#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <core/streaming/nerim_terminal_attacher.h>
#include <protocol/protocol_capability.h>
#include <support/nerim_test_server.h>
#include <support/scratch_folder.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/bridge/nerim_shell_session_bridge.h>
#include <ui/bridge/nerim_terminal_surface.h>
#include <ui/gui_executor.h>
#include <ui/nerim_palette.h>

#include "../../tests/core/platform/run_sync.h"

namespace nerim::bench {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_presentation";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

class BridgePeers {
public:
    explicit BridgePeers(bool semantic = false) {
        applyNerimLook();
        defaults_.setValue(std::string(terminalFontFamilyKey), "DejaVu Sans Mono");
        test::NerimTestServerConfig config;
        config.support = test::NerimTestServer::fullSupport();
        // Semantic states go on the attach stream: pushed states larger than a datagram do
        // not arrive over viewport datagrams from this server.
        std::erase_if(config.support.capabilities, [semantic](const NerimCapabilityRange& range) {
            return range.name == (semantic ? NerimProtocolCapability::datagramState
                                           : NerimProtocolCapability::semanticState);
        });
        // A server that exports states sends no plain output on their attachments.
        config.streaming.outputOnAttachStreams = !semantic;
        config.authorizedKeys = {identity_.authorizedKey()};
        server_ = std::make_unique<test::NerimTestServer>(std::move(config));
        client_ = testing::runSync(core_.executor(), [this] {
            NerimConnectionProfile profile{"127.0.0.1", server_->port(), "bench",
                                           NerimHostTrustPolicy::acceptNew};
            NerimClientEnvironment environment{core_.executor(), &core_.continuousClock(), nullptr};
            return NerimClient::connect(
                profile, identity_, knownHosts_, NerimTransportBackends::current,
                NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off, environment);
        });
        attacher_ =
            NerimTerminalAttacher::make(client_, {core_.executor(), &core_.continuousClock()});
        window_.resize(1220, 780);
        auto* layout = new QVBoxLayout(&window_); // owned by the window
        layout->setContentsMargins(0, 0, 0, 0);
        parking_ = new NerimTerminalParking(&window_);                 // child of the window
        surface_ = new NerimTerminalSurface(*parking_, &preferences_); // child once laid out
        layout->addWidget(surface_);
    }

    ~BridgePeers() {
        std::vector<Task<void>> tasks;
        for (const auto& bridge : bridges_) {
            for (const Task<void>& task :
                 {bridge->eventTask(), bridge->inputSendTail(), bridge->lastPublication(),
                  bridge->lastHistoryRequest()}) {
                if (task) {
                    tasks.push_back(task);
                }
            }
        }
        bridges_.clear();
        for (const auto& attachment : attachments_) {
            testing::runSync(core_.executor(), [attachment] { return attachment->cancel(); });
        }
        [[maybe_unused]] const bool ended = QTest::qWaitFor(
            [&] {
                return std::all_of(tasks.begin(), tasks.end(),
                                   [](const Task<void>& task) { return task.isFinished(); });
            },
            20'000);
        tasks.clear(); // their strands belong to the GUI context
        testing::runSync(core_.executor(), [this] { return client_->disconnect(); });
    }

    // A new shell on the server, attached and bridged (not shown yet).
    std::shared_ptr<NerimTerminalBridge> addTerminal() {
        const std::string workspace = server_->defaultWorkspaceID();
        auto terminal = testing::runSync(core_.executor(), [this, workspace] {
            return client_->spawn(
                workspace, NerimSpawnOptions{"sh", {"/bin/sh"}, "", 24, 80, "xterm-256color"});
        });
        auto attachment = testing::runSync(core_.executor(), [this, workspace, terminal] {
            return attacher_->attach(terminal.id, workspace, false, false, "", false);
        });
        attachments_.push_back(attachment);
        auto bridge = NerimTerminalBridge::make(nerimRemoteTerminalView(*attachment, environment()),
                                                attachment, {}, environment());
        bridges_.push_back(bridge);
        return bridge;
    }

    void showWindow() {
        window_.show();
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(&window_);
    }

    QWidget& window() { return window_; }
    test::NerimTestServer& server() { return *server_; }
    // Runs an attachment's operation on the core executor and waits for it, as only a
    // benchmark may.
    template <class F>
    auto runOnCore(F body) {
        return testing::runSync(core_.executor(), std::move(body));
    }
    NerimTerminalSurface& surface() { return *surface_; }
    NerimTerminalParking& parking() { return *parking_; }

private:
    NerimTerminalBridgeEnvironment environment() { return {gui_.executor(), &preferences_, {}}; }

    // First: the GUI context and the window need the application.
    struct Application {
        Application() { application(); }
    } application_;
    GuiContext gui_;
    CoreContext core_{ThreadCount{2}};
    test::ScratchFolder folder_{"nerim-presentation-bench"};
    UserDefaults defaults_{folder_ / "defaults.json"};
    NerimTerminalPreferences preferences_{defaults_};
    NerimIdentity identity_ = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    std::shared_ptr<NerimKnownHosts> knownHosts_ =
        std::make_shared<NerimKnownHosts>(core_.executor(), folder_ / "known_hosts");
    std::unique_ptr<test::NerimTestServer> server_;
    std::shared_ptr<NerimClient> client_;
    std::shared_ptr<NerimTerminalAttacher> attacher_;
    QWidget window_;
    NerimTerminalParking* parking_ = nullptr;
    NerimTerminalSurface* surface_ = nullptr;
    std::vector<std::shared_ptr<NerimTerminalAttachment>> attachments_;
    std::vector<std::shared_ptr<NerimTerminalBridge>> bridges_;
};

} // namespace nerim::bench
