#pragma once
// The root view in a real window under the test display over a real application model: host
// profiles in private defaults, keys in the private Secret Service keyring, the Nerim test
// server over real QUIC on loopback with real shells, the real local shell and serial pages,
// the dark look, pinned fonts, bundled symbols and Chinese texts.
#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <core/client/nerim_client.h>
#include <core/hosts/nerim_host_keychain_store.h>
#include <core/identity/nerim_keychain.h>
#include <core/identity/secret_service_store.h>
#include <core/identity/user_presence_gate.h>
#include <core/platform/blocking_pool.h>
#include <core/platform/core_context.h>
#include <core/platform/fake_clock.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_language_preferences.h>
#include <core/text/nerim_localization.h>
#include <protocol/protocol_capability.h>
#include <support/nerim_test_server.h>
#include <support/private_keyring.h>
#include <support/run_on_gui.h>
#include <support/temporary_folder.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>
#include <ui/gui_executor.h>
#include <ui/model/nerim_app_model.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>
#include <ui/root/nerim_host_overview_placeholder.h>
#include <ui/root/nerim_root_view.h>
#include <ui/settings/nerim_settings_view.h>
#include <ui/sidebar/nerim_sidebar_rows.h>

#include "../core/platform/run_sync.h"
#include "root_view_parts.h"

namespace nerim::test {

// Confirms every prompt: no polkit agent can answer one in a test run.
class ConfirmingPresenceGate final : public UserPresenceGate {
public:
    asio::awaitable<void> confirmPresence(std::string) override { co_return; }
};

class RootViewFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { usePrivateKeyring(); }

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
        defaultsFile_ = folder_.path() / "defaults.json";
        seed("nerim.app-language.v1", "zh-Hans");
        seed(std::string(terminalFontFamilyKey), "DejaVu Sans Mono");
        defaults_ = std::make_shared<UserDefaults>(defaultsFile_);
        localization_ = std::make_shared<NerimLocalization>(*defaults_);
        languagePreferences_ =
            std::make_unique<NerimLanguagePreferences>(*defaults_, *localization_);
        preferences_ = std::make_unique<NerimTerminalPreferences>(*defaults_);
        symbols_ = std::make_unique<NerimSymbols>(NerimSymbolSource::bundledOnly);
        keychain_ =
            std::make_shared<NerimKeychain>(std::make_shared<SecretServiceStore>(),
                                            std::make_shared<ConfirmingPresenceGate>(), pool_);
        knownHosts_ =
            std::make_shared<NerimKnownHosts>(core_.executor(), folder_.path() / "known_hosts");
        window_ = std::make_unique<QWidget>();
        window_->resize(1100, 720);
        auto* layout = new QVBoxLayout(window_.get()); // owned by the window
        layout->setContentsMargins(0, 0, 0, 0);
    }

    void TearDown() override {
        if (model_) {
            for (const auto& [id, workspace] : model_->workspaces()) {
                runOnGui([workspace = workspace] { return workspace->disconnect(); });
            }
            runOnGui([model = model_] { return model->flush(); });
        }
        // Closing cancels the root's sync loop.
        window_.reset();
        root_ = nullptr;
        model_.reset();
        servers_.clear();
        // The model sleeps on the fake clock, never on a timer of the core context, whose end
        // would hand a sleeping frame back to a GUI context that is gone. A trip through the GUI
        // queue delivers the loop's cancellation and starts the delayed syncs still queued;
        // woken, those find the model gone, and a second trip runs them to their end.
        const auto turnGuiQueue = [this] {
            return runOnGui([]() -> asio::awaitable<void> { co_return; });
        };
        EXPECT_TRUE(turnGuiQueue());
        syncClock_->advance(std::chrono::hours(1));
        EXPECT_TRUE(turnGuiQueue());
        EXPECT_EQ(syncClock_->sleeperCount(), 0u);
        preferences_.reset();
        symbols_.reset();
        languagePreferences_.reset();
        gui_.reset();
        application_.reset();
    }

    void seed(const std::string& key, nlohmann::json value) {
        UserDefaults(defaultsFile_).setValue(key, std::move(value));
    }

    // A key in the private keyring that every test server of the fixture accepts.
    const NerimKeyRecord& key() {
        if (!key_) {
            std::optional<NerimKeyRecord> made;
            EXPECT_TRUE(runOnGui([this, &made]() -> asio::awaitable<void> {
                made = co_await keychain_->generateKey("Root Test", NerimKeyAlgorithm::ed25519);
            }));
            key_ = made.value();
        }
        return *key_;
    }

    // A Nerim test server with real shells (byte-stream attachments), its certificate trusted.
    NerimTestServer& startServer(NerimTestServerConfig config = {}) {
        config.support = NerimTestServer::fullSupport();
        std::erase_if(config.support.capabilities, [](const NerimCapabilityRange& range) {
            return range.name == NerimProtocolCapability::semanticState;
        });
        config.authorizedKeys.push_back(key().publicKey);
        config.authorizedKeys.push_back(identity_.authorizedKey());
        const bool trusting = config.fault.fault == FrameFault::none;
        servers_.push_back(std::make_unique<NerimTestServer>(std::move(config)));
        auto& server = *servers_.back();
        if (trusting) {
            trust(server);
        }
        return server;
    }

    // Records the server's certificate, as an earlier confirmation would.
    void trust(NerimTestServer& server) {
        testing::runSync(core_.executor(), [this, &server]() -> asio::awaitable<void> {
            NerimConnectionProfile profile{"127.0.0.1", server.port(), "tester",
                                           NerimHostTrustPolicy::acceptNew};
            NerimClientEnvironment environment{core_.executor(), &core_.continuousClock(), nullptr};
            auto client = co_await NerimClient::connect(
                profile, identity_, knownHosts_, NerimTransportBackends::current,
                NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off, environment);
            co_await client->disconnect();
        });
    }

    // A profile on a server (or on a port nothing answers when none is given).
    NerimHostProfile host(std::string name, const NerimTestServer* server = nullptr) {
        NerimHostProfile profile;
        profile.id = UUID::random();
        profile.name = std::move(name);
        profile.host = "127.0.0.1";
        profile.port = server != nullptr ? server->port() : 9;
        profile.username = "tester";
        // Only a host that connects needs a real key.
        profile.keyID = server != nullptr ? key().id : UUID::random();
        return profile;
    }

    // Stores the profiles where the model reads them at start.
    void seedHosts(const std::vector<NerimHostProfile>& hosts) {
        defaults_->setValue(std::string(NerimAppModel::hostsKey), nlohmann::json(hosts));
    }

    // The model over the seeded state and the root view over it, shown in the window.
    NerimRootView& makeRoot(bool withLocalPages = true) {
        NerimAppModelServices services;
        services.mainExecutor = gui_->executor();
        services.coreExecutor = core_.executor();
        services.defaults = defaults_;
        services.blockingPool = pool_;
        services.keychain = keychain_;
        services.knownHosts = knownHosts_;
        services.localization = localization_;
        services.hostSyncStore = hostSyncStore_;
        services.continuousClock = syncClock_;
        services.workspaceServices = [this](const NerimHostProfile&) {
            NerimHostWorkspaceServices workspace;
            workspace.clientEnvironment = {core_.executor(), &core_.continuousClock(), nullptr};
            workspace.blockingPool = pool_;
            workspace.localization = localization_;
            workspace.makePortForwarding =
                [this](UUID id) -> std::shared_ptr<NerimPortForwardingControl> {
                return NerimPortForwardingModel::make(id, {gui_->executor(), core_.executor(),
                                                           &core_.continuousClock(), defaults_,
                                                           localization_});
            };
            return workspace;
        };
        model_ = NerimAppModel::make(std::move(services));
        const NerimWidgetContext widgets{*localization_, *symbols_};
        NerimRootViewContext context{
            model_,
            widgets,
            gui_->executor(),
            core_.continuousClock(),
            *languagePreferences_,
            *preferences_,
            pool_,
            {},
            nerimForwardingHostPages(widgets),
            withLocalPages ? nerimLocalPages({*gui_, core_.executor(), widgets, *preferences_})
                           : NerimLocalPages{}};
        auto root = std::make_unique<NerimRootView>(std::move(context));
        root_ = root.get();
        window_->layout()->addWidget(root.release());
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // Focus and window shortcuts need the active window.
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        settle();
        return *root_;
    }

    // Runs `operation` on the GUI executor and waits for it by turning the event loop.
    template <class F>
    bool runOnGui(F operation, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return test::runOnGui(asio::any_io_executor(gui_->executor()), std::move(operation),
                              timeout);
    }

    static void settle() { QTest::qWait(30); }
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20'000) {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    // The selected flags of the sidebar's content: local shell, serial, then each host.
    std::vector<bool> highlights() const {
        const auto& content = sidebar(*root_).content();
        std::vector<bool> flags{content.localShell.selected, content.serial.selected};
        for (const auto& row : content.hosts) {
            flags.push_back(row.selected);
        }
        return flags;
    }

    // The texts of a host's context menu as it opens now (separators as "-", a disabled item
    // marked "(off)").
    std::vector<std::string> menuTexts(const UUID& hostID) const {
        QMenu menu;
        sidebar(*root_).buildHostMenu(hostID, menu);
        std::vector<std::string> texts;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) {
                texts.emplace_back("-");
            } else {
                texts.push_back(action->text().toStdString() +
                                (action->isEnabled() ? "" : " (off)"));
            }
        }
        return texts;
    }
    // Triggers the menu item with the text, as a click in the menu would.
    void chooseMenuItem(const UUID& hostID, const std::string& key) const {
        QMenu menu;
        sidebar(*root_).buildHostMenu(hostID, menu);
        for (QAction* action : menu.actions()) {
            if (action->text().toStdString() == text(key)) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no menu item " << key;
    }

    // The button of a message box with the text.
    static QAbstractButton* button(QMessageBox& box, const std::string& label) {
        for (auto* candidate : box.buttons()) {
            if (candidate->text().toStdString() == label) {
                return candidate;
            }
        }
        return nullptr;
    }

    std::string text(const std::string& key) const { return localization_->text(key); }

    int argc_ = 1;
    char arg0_[16] = "ui_root_tests";
    char* argv_[2] = {arg0_, nullptr};
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<GuiContext> gui_;
    CoreContext core_{ThreadCount{2}};
    std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>(ThreadCount{2});
    TemporaryFolder folder_;
    std::filesystem::path defaultsFile_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<NerimLocalization> localization_;
    std::unique_ptr<NerimLanguagePreferences> languagePreferences_;
    std::unique_ptr<NerimTerminalPreferences> preferences_;
    std::unique_ptr<NerimSymbols> symbols_;
    std::shared_ptr<NerimKeychain> keychain_;
    std::optional<NerimKeyRecord> key_;
    NerimIdentity identity_ = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    std::shared_ptr<NerimKnownHosts> knownHosts_;
    std::vector<std::unique_ptr<NerimTestServer>> servers_;
    // None: the model never synchronizes.
    std::shared_ptr<NerimHostSyncStoring> hostSyncStore_;
    // The model's beat and its pass after a change move only when a test advances it.
    std::shared_ptr<FakeContinuousClock> syncClock_ = std::make_shared<FakeContinuousClock>();
    std::shared_ptr<NerimAppModel> model_;
    std::unique_ptr<QWidget> window_;
    NerimRootView* root_ = nullptr;
};

} // namespace nerim::test
