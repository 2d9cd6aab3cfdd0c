// The window's root view over a real model with 50 hosts, 28 of them connected to Nerim test
// servers on loopback with an open terminal tab (the QUIC library takes 32 connections per
// process), in one window of 1100 x 720: a click on another connected host's sidebar row to the
// first painted frame of that host's workspace view (goal: median 16.7 ms, one frame). Keys live in
// the private Secret Service keyring. Medians and p99 are printed as counters. Run it under
// tools/test-env.
#include <QApplication>
#include <QElapsedTimer>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <core/client/nerim_client.h>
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
#include <support/scratch_folder.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>
#include <ui/gui_executor.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>
#include <ui/root/nerim_root_view.h>
#include <ui/sidebar/nerim_sidebar_rows.h>

#include "../../../tests/core/platform/run_sync.h"
#include "../../../tests/ui_root/root_view_parts.h"
#include "../../common/bench_application.h"
#include "../../common/first_paint.h"
#include "../../common/turn_until.h"

namespace nerim::bench {
namespace {

constexpr int hostCount = 50;
// The QUIC library takes 32 connections per process; the trust step and the spare keep a few.
constexpr int connectedCount = 28;
constexpr int serverCount = 2;

class ConfirmingGate final : public UserPresenceGate {
public:
    asio::awaitable<void> confirmPresence(std::string) override { co_return; }
};

class RootPeers {
public:
    RootPeers() {
        test::usePrivateKeyring();
        keychain_ = std::make_shared<NerimKeychain>(std::make_shared<SecretServiceStore>(),
                                                    std::make_shared<ConfirmingGate>(), pool_);
        applyNerimLook();
        defaults_->setValue("nerim.app-language.v1", "zh-Hans");
        defaults_->setValue(std::string(terminalFontFamilyKey), "DejaVu Sans Mono");
        run([this]() -> asio::awaitable<void> {
            key_ = co_await keychain_->generateKey("Bench", NerimKeyAlgorithm::ed25519);
        });
        test::NerimTestServerConfig config;
        config.support = test::NerimTestServer::fullSupport();
        std::erase_if(config.support.capabilities, [](const NerimCapabilityRange& range) {
            return range.name == NerimProtocolCapability::semanticState;
        });
        config.authorizedKeys = {key_.publicKey, identity_.authorizedKey()};
        // One server takes a limited number of connections: the hosts share a few.
        for (int i = 0; i < serverCount; ++i) {
            servers_.push_back(std::make_unique<test::NerimTestServer>(config));
            trust(*servers_.back());
        }
        std::vector<NerimHostProfile> hosts;
        for (int i = 0; i < hostCount; ++i) {
            NerimHostProfile host;
            host.id = UUID::random();
            host.name = "host-" + std::to_string(100 + i);
            host.host = "127.0.0.1";
            host.port = servers_[static_cast<std::size_t>(i % serverCount)]->port();
            host.username = "bench";
            host.keyID = key_.id;
            hosts.push_back(host);
        }
        defaults_->setValue(std::string(NerimAppModel::hostsKey), nlohmann::json(hosts));
        makeRoot();
    }

    ~RootPeers() {
        for (const auto& [id, workspace] : model_->workspaces()) {
            run([workspace = workspace] { return workspace->disconnect(); });
        }
        run([model = model_] { return model->flush(); });
        // Closing cancels the root's sync loop. Its sleep is on the fake clock, never on a timer
        // of the core context, which goes first and would hand a sleeping frame back to the GUI
        // context: two trips through the GUI queue deliver the cancellation and end the frame.
        window_.reset();
        model_.reset();
        const auto nothing = []() -> asio::awaitable<void> { co_return; };
        run(nothing);
        syncClock_->advance(std::chrono::hours(1));
        run(nothing);
    }

    // Runs a coroutine of the model on the GUI executor to its end.
    template <class F>
    void run(F operation) {
        test::runOnGui(gui_.executor(), std::move(operation));
    }

    NerimRootView& root() { return *root_; }
    NerimAppModel& model() { return *model_; }

    // The first connectedCount hosts connected, each on a terminal tab of its own shell.
    std::vector<UUID> openTerminals() {
        std::vector<UUID> opened;
        auto hosts = model_->hosts();
        hosts.resize(connectedCount);
        for (const auto& host : hosts) {
            root_->select(NerimSidebarSelection::host(host.id));
            auto workspace = model_->workspaces().at(host.id);
            run([workspace] { return workspace->ensureConnected(); });
            auto* view = test::hostView(*root_, host.id);
            if (view == nullptr || !model_->isConnected(host.id)) {
                std::fprintf(stderr, "%s did not connect: %s\n", host.name.c_str(),
                             workspace->errorMessage().value_or("no error").c_str());
                return {};
            }
            view->createShell();
            if (!turnUntil([&] {
                    return root_->tabSelection(host.id).get().kind() ==
                           NerimHostWorkspaceTabID::Kind::terminal;
                })) {
                return {};
            }
            opened.push_back(host.id);
        }
        return opened;
    }

private:
    void trust(test::NerimTestServer& server) {
        testing::runSync(core_.executor(), [this, &server]() -> asio::awaitable<void> {
            NerimConnectionProfile profile{"127.0.0.1", server.port(), "bench",
                                           NerimHostTrustPolicy::acceptNew};
            NerimClientEnvironment environment{core_.executor(), &core_.continuousClock(), nullptr};
            auto client = co_await NerimClient::connect(
                profile, identity_, knownHosts_, NerimTransportBackends::current,
                NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off, environment);
            co_await client->disconnect();
        });
    }

    void makeRoot() {
        NerimAppModelServices services;
        services.mainExecutor = gui_.executor();
        services.coreExecutor = core_.executor();
        services.defaults = defaults_;
        services.blockingPool = pool_;
        services.keychain = keychain_;
        services.knownHosts = knownHosts_;
        services.localization = localization_;
        services.continuousClock = syncClock_;
        services.workspaceServices = [this](const NerimHostProfile&) {
            NerimHostWorkspaceServices workspace;
            workspace.clientEnvironment = {core_.executor(), &core_.continuousClock(), nullptr};
            workspace.blockingPool = pool_;
            workspace.localization = localization_;
            workspace.makePortForwarding =
                [this](UUID id) -> std::shared_ptr<NerimPortForwardingControl> {
                return NerimPortForwardingModel::make(id, {gui_.executor(), core_.executor(),
                                                           &core_.continuousClock(), defaults_,
                                                           localization_});
            };
            return workspace;
        };
        model_ = NerimAppModel::make(std::move(services));
        const NerimWidgetContext widgets{*localization_, symbols_};
        window_ = std::make_unique<QWidget>();
        window_->resize(1100, 720);
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        NerimRootViewContext context{model_,
                                     widgets,
                                     gui_.executor(),
                                     core_.continuousClock(),
                                     languagePreferences_,
                                     preferences_,
                                     pool_,
                                     {},
                                     nerimForwardingHostPages(widgets),
                                     {}};
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
        root_ = new NerimRootView(std::move(context));
        layout->addWidget(root_);
        window_->show();
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(window_.get());
    }

    // First: the GUI context and the window need the application.
    struct Application {
        Application() { benchApplication("bench_host_switch"); }
    } application_;
    GuiContext gui_;
    CoreContext core_{ThreadCount{2}};
    std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>(ThreadCount{2});
    test::ScratchFolder folder_{"nerim-host-switch-bench"};
    std::shared_ptr<UserDefaults> defaults_ =
        std::make_shared<UserDefaults>(folder_.path() / "defaults.json");
    std::shared_ptr<NerimLocalization> localization_ =
        std::make_shared<NerimLocalization>(*defaults_);
    NerimLanguagePreferences languagePreferences_{*defaults_, *localization_};
    NerimTerminalPreferences preferences_{*defaults_};
    NerimSymbols symbols_{NerimSymbolSource::bundledOnly};
    // Made once the private keyring's bus is set.
    std::shared_ptr<NerimKeychain> keychain_;
    NerimKeyRecord key_;
    NerimIdentity identity_ = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    std::shared_ptr<NerimKnownHosts> knownHosts_ =
        std::make_shared<NerimKnownHosts>(core_.executor(), folder_.path() / "known_hosts");
    std::vector<std::unique_ptr<test::NerimTestServer>> servers_;
    // The model's sync beat: it never comes during a run.
    std::shared_ptr<FakeContinuousClock> syncClock_ = std::make_shared<FakeContinuousClock>();
    std::shared_ptr<NerimAppModel> model_;
    std::unique_ptr<QWidget> window_;
    NerimRootView* root_ = nullptr;
};

void BM_HostRowClickToPaintedWorkspace(benchmark::State& state) {
    RootPeers peers;
    const auto hosts = peers.openTerminals();
    if (hosts.empty()) {
        state.SkipWithError("the hosts did not all open a terminal");
        return;
    }
    auto& root = peers.root();
    std::vector<double> milliseconds;
    FirstPaint paint;
    std::size_t next = 0;
    for (auto _ : state) {
        const UUID id = hosts[next % hosts.size()];
        next += 7; // another host each time, not the neighbour
        auto* row = test::sidebar(root).hostRow(id);
        auto* view = test::hostView(root, id);
        if (row == nullptr || view == nullptr) {
            state.SkipWithError("a host lost its row or view");
            break;
        }
        QElapsedTimer clock;
        paint.arm(*view, clock);
        clock.start();
        QTest::mouseClick(row, Qt::LeftButton);
        if (!recordFirstPaint(state, paint, milliseconds)) {
            break;
        }
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    if (!milliseconds.empty()) {
        state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
        state.counters["p99_ms"] =
            milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 99 / 100)];
        state.counters["max_ms"] = milliseconds.back();
        state.counters["goal_median_ms"] = 16.7;
    }
}

BENCHMARK(BM_HostRowClickToPaintedWorkspace)
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nerim::bench
