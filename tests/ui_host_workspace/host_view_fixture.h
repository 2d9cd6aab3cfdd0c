#pragma once
// The host workspace view in a real window under the test display over a real workspace: the
// Nerim test server over real QUIC on loopback with real shells on pseudo-terminals, the
// workspace, its sessions, bridges and forwarding model on the GUI executor, the dark look,
// pinned fonts, bundled symbols and private defaults with Chinese texts. A project's tab shows
// the real files pane over the host's remote text cache.
// The identity comes through the workspace's provider hook (the keychain's unlock has tests of
// its own); a test can hold it to keep the workspace in its unlocking phase.
#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <core/client/nerim_client.h>
#include <core/platform/core_context.h>
#include <core/platform/one_shot_continuation.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <protocol/protocol_capability.h>
#include <support/nerim_test_server.h>
#include <support/run_on_gui.h>
#include <support/temporary_folder.h>
#include <terminal/emulator/screen_reader.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/bridge/nerim_terminal_bridge.h>
#include <ui/bridge/nerim_terminal_surface.h>
#include <ui/files/workspace/nerim_remote_file_access_makers.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>
#include <ui/gui_executor.h>
#include <ui/host_workspace/nerim_files_host_page.h>
#include <ui/host_workspace/nerim_host_workspace_view.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>
#include <ui/presentation/nerim_terminal_presentation_host.h>

#include "../core/platform/run_sync.h"

namespace nerim {
inline void PrintTo(const NerimHostWorkspaceTabID& tab, std::ostream* out) {
    *out << "tab(" << static_cast<int>(tab.kind()) << ", " << tab.terminalID() << ", "
         << tab.uuid().lowercaseString() << ")";
}
} // namespace nerim

namespace nerim::test {

class HostViewFixture : public ::testing::Test {
protected:
    using TabID = NerimHostWorkspaceTabID;

    void SetUp() override {
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(QString());
        applyNerimLook();
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(13);
        QApplication::setFont(font);
        QApplication::setCursorFlashTime(0);
        gui_ = std::make_unique<GuiContext>();
        defaults_ = std::make_shared<UserDefaults>(folder_.path() / "defaults.json");
        defaults_->setValue("nerim.app-language.v1", "zh-Hans");
        defaults_->setValue(std::string(terminalFontFamilyKey), "DejaVu Sans Mono");
        localization_ = std::make_shared<NerimLocalization>(*defaults_);
        preferences_ = std::make_unique<NerimTerminalPreferences>(*defaults_);
        symbols_ = std::make_unique<NerimSymbols>(NerimSymbolSource::bundledOnly);
        knownHosts_ =
            std::make_shared<NerimKnownHosts>(core_.executor(), folder_.path() / "known_hosts");
        window_ = std::make_unique<QWidget>();
        window_->resize(1100, 720);
        auto* layout = new QVBoxLayout(window_.get()); // owned by the window
        layout->setContentsMargins(0, 0, 0, 0);
        parking_ = new NerimTerminalParking(window_.get()); // child of the window
    }

    void TearDown() override {
        if (workspace_) {
            runOnGui(gui_->executor(), [this] { return workspace_->disconnect(); });
        }
        // The view hands its terminal views to the parking place as it goes, so it goes before
        // the window, whose children go in the order they came: the parking place first.
        view_.reset();
        window_.reset();
        forwarding_.reset();
        workspace_.reset();
        textCache_.reset();
        server_.reset();
        // Tasks of the dropped models end on the GUI executor.
        QTest::qWait(50);
        preferences_.reset();
        symbols_.reset();
        gui_.reset();
        application_.reset();
    }

    NerimTestServer& startServer(NerimTestServerConfig config = {}) {
        if (config.support.maximumVersion == 0) {
            // Byte-stream attachments: the shells' output reaches the screen as it is. (A
            // server of the semantic state sends states the test would have to push.)
            config.support = NerimTestServer::fullSupport();
            std::erase_if(config.support.capabilities, [](const NerimCapabilityRange& range) {
                return range.name == NerimProtocolCapability::semanticState;
            });
        }
        config.authorizedKeys.push_back(identity_.authorizedKey());
        server_ = std::make_unique<NerimTestServer>(std::move(config));
        return *server_;
    }

    // A terminal spawned on the server by another client, before the workspace connects.
    std::string spawnOnServer(std::vector<std::string> arguments = {"/bin/sh"}) {
        const std::string workspaceID = server_->defaultWorkspaceID();
        return testing::runSync(
            core_.executor(), [this, workspaceID, arguments]() -> asio::awaitable<std::string> {
                NerimConnectionProfile profile{"127.0.0.1", server_->port(), "tester",
                                               NerimHostTrustPolicy::acceptNew};
                NerimClientEnvironment environment{core_.executor(), &core_.continuousClock(),
                                                   nullptr};
                auto client = co_await NerimClient::connect(
                    profile, identity_, knownHosts_, NerimTransportBackends::current,
                    NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off, environment);
                // Named first: GCC 12 mishandles temporaries inside a co_await expression.
                NerimSpawnOptions options{"sh", arguments, "", 24, 80, "xterm-256color"};
                auto terminal = co_await client->spawn(workspaceID, std::move(options));
                co_await client->disconnect();
                co_return terminal.id;
            });
    }

    // The workspace for the server's host and the view over it, shown in the window.
    NerimHostWorkspaceView& makeView(NerimHostProtocol protocol = NerimHostProtocol::nerim,
                                     TabID stored = TabID::home(), bool trusted = true) {
        if (server_ && trusted) {
            trust();
        }
        NerimHostProfile host;
        host.id = UUID::random();
        host.name = hostName_;
        host.host = "127.0.0.1";
        host.port = hostPort_ != 0 ? hostPort_ : server_ ? server_->port() : 1;
        host.username = hostUser_;
        host.keyID = UUID::random();
        host.connectionProtocol = protocol;
        NerimHostWorkspaceServices services;
        services.mainExecutor = gui_->executor();
        services.clientEnvironment = {core_.executor(), &core_.continuousClock(), nullptr};
        services.knownHosts = knownHosts_;
        services.localization = localization_;
        services.sshConnector = sshConnector_;
        services.fileAccess = nerimRemoteFileAccessMakers();
        services.blockingPool = blockingPool_;
        NerimRemoteTextFolders folders;
        folders.caches = folder_.path() / "cache" / "nerim-shell";
        folders.runtime = folder_.path() / "run" / "nerim-shell" / "remote-text";
        textCache_ = NerimRemoteTextCache::make(
            host.id, {gui_->executor(), blockingPool_, localization_,
                      [](std::uint64_t bytes) { return std::to_string(bytes) + " B"; }, folders});
        services.remoteTextCache = textCache_;
        services.makePortForwarding =
            [this](UUID id) -> std::shared_ptr<NerimPortForwardingControl> {
            forwarding_ = NerimPortForwardingModel::make(id, {gui_->executor(), core_.executor(),
                                                              &core_.continuousClock(), defaults_,
                                                              localization_});
            return forwarding_;
        };
        workspace_ = NerimHostWorkspace::make(host, std::move(services));
        workspace_->setIdentityProvider([this]() -> asio::awaitable<NerimIdentity> {
            if (holdIdentity_) {
                co_await holdIdentity_->wait();
            }
            co_return identity_;
        });
        stored_ = stored;
        NerimHostTabBinding binding{[this] { return stored_; },
                                    [this](TabID tab) {
                                        stored_ = tab;
                                        writes_.push_back(tab);
                                        if (onWrite_) {
                                            onWrite_(tab);
                                        }
                                    }};
        NerimHostWorkspaceViewContext context{{*localization_, *symbols_},
                                              gui_->executor(),
                                              core_.continuousClock(),
                                              *parking_,
                                              {gui_->executor(), preferences_.get(), {}},
                                              pages()};
        view_ = std::make_unique<NerimHostWorkspaceView>(workspace_, binding, context);
        window_->layout()->addWidget(view_.get());
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return *view_;
    }

    // Records the server's certificate, as an earlier confirmation would.
    void trust() {
        testing::runSync(core_.executor(), [this]() -> asio::awaitable<void> {
            NerimConnectionProfile profile{"127.0.0.1", server_->port(), "tester",
                                           NerimHostTrustPolicy::acceptNew};
            NerimClientEnvironment environment{core_.executor(), &core_.continuousClock(), nullptr};
            auto client = co_await NerimClient::connect(
                profile, identity_, knownHosts_, NerimTransportBackends::current,
                NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off, environment);
            co_await client->disconnect();
        });
    }

    void connect() {
        ASSERT_TRUE(runOnGui(gui_->executor(), [this] { return workspace_->ensureConnected(); }));
        ASSERT_TRUE(std::holds_alternative<NerimWorkspaceConnected>(workspace_->status()));
        settle();
    }

    // A shell opened from the overview's add card, as its tab.
    std::string createShellFromOverview() {
        const auto before = workspace_->sessions().size();
        // The add card while the overview is shown, else the same action of the tab bar.
        if (auto* add = qobject_cast<QAbstractButton*>(view_->shellAddCard());
            add != nullptr && add->isVisible()) {
            EXPECT_TRUE(add->isEnabled());
            add->click();
        } else {
            view_->createShell();
        }
        EXPECT_TRUE(waitFor([&] {
            return workspace_->sessions().size() == before + 1 && workspace_->selectedSessionID() &&
                   stored_ == TabID::terminal(*workspace_->selectedSessionID());
        }));
        return stored_.terminalID();
    }
    // Lets the queued refreshes run.
    static void settle() { QTest::qWait(30); }
    // The forwarding pages, the remote folder picker and the files pane.
    NerimHostPages pages() {
        auto pages = nerimForwardingHostPages({*localization_, *symbols_});
        nerimAddDirectoryPickerPage(pages, {*localization_, *symbols_}, gui_->executor());
        nerimAddFilesHostPage(
            pages,
            {gui_->executor(), blockingPool_, *localization_, *symbols_, *defaults_, nullptr},
            [cache = textCache_](const NerimHostWorkspace&) { return cache; });
        return pages;
    }

    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20'000) {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    // The rows of the emulator's active screen of the terminal pane's current view.
    std::string paneText() const {
        auto bridge = view_->surface().currentBridge();
        if (!bridge) {
            return {};
        }
        std::string text;
        const brisel::ScreenReader screen = bridge->terminalView().emulator().screen();
        for (int row = 0; row < screen.rows(); ++row) {
            text += screen.screenRow(row).line.text(brisel::TrimRight::yes) + "\n";
        }
        return text;
    }

    // The menu items a tab's context menu gets, in order (separators as "-").
    std::vector<std::string> menuTexts(const TabID& tab) const {
        QMenu menu;
        view_->tabMenu(tab, menu);
        std::vector<std::string> texts;
        for (QAction* action : menu.actions()) {
            texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        }
        return texts;
    }
    QAction* menuAction(QMenu& menu, const char* key) const {
        for (QAction* action : menu.actions()) {
            if (action->text() == qtext(key)) {
                return action;
            }
        }
        return nullptr;
    }

    std::string text(const char* key) const { return localization_->text(key); }
    QString qtext(const char* key) const { return QString::fromStdString(text(key)); }

    std::size_t requestsOf(v1::Request::CommandCase command) const {
        std::size_t count = 0;
        for (const auto& frame : server_->receivedFrames()) {
            if (frame.message.has_request() && frame.message.request().command_case() == command) {
                ++count;
            }
        }
        return count;
    }

    int argc_ = 1;
    char arg0_[24] = "ui_host_workspace_tests";
    char* argv_[2] = {arg0_, nullptr};
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<GuiContext> gui_;
    CoreContext core_{ThreadCount{2}};
    TemporaryFolder folder_;
    std::shared_ptr<BlockingPool> blockingPool_ = std::make_shared<BlockingPool>(ThreadCount{2});
    std::shared_ptr<NerimRemoteTextCache> textCache_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<NerimLocalization> localization_;
    std::unique_ptr<NerimTerminalPreferences> preferences_;
    std::unique_ptr<NerimSymbols> symbols_;
    NerimIdentity identity_ = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    std::shared_ptr<NerimKnownHosts> knownHosts_;
    std::unique_ptr<NerimTestServer> server_;
    std::shared_ptr<NerimHostWorkspace> workspace_;
    std::shared_ptr<NerimPortForwardingModel> forwarding_;
    // Set: the identity waits until the test resumes it.
    std::shared_ptr<OneShotContinuation<bool>> holdIdentity_;
    std::unique_ptr<QWidget> window_;
    NerimTerminalParking* parking_ = nullptr;
    // In the window, but owned here: it must go before the window's parking place.
    std::unique_ptr<NerimHostWorkspaceView> view_;
    TabID stored_;
    std::vector<TabID> writes_;
    // An SSH host's connector, port and user (the test server's when unset).
    NerimSSHConnector sshConnector_;
    std::uint16_t hostPort_ = 0;
    std::string hostUser_ = "tester";
    std::string hostName_ = "Lab";
    std::function<void(const TabID&)> onWrite_;
};

} // namespace nerim::test
