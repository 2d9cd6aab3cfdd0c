// The host workspace view against the Nerim test server on loopback, in one window of
// 1100 x 720:
// - a click on a server terminal's card to the first painted frame of its terminal view that
//   shows the remote prompt, for byte-stream and for semantic attachments (goal: median 150 ms);
// - "连接" on the connection page, the identity at hand, to the painted overview listing the
//   host's terminals (goal: median 120 ms).
// Medians and p99 are printed as counters. Run it under tools/test-env.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <core/client/nerim_client.h>
#include <core/platform/core_context.h>
#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <protocol/protocol_capability.h>
#include <support/nerim_test_server.h>
#include <support/run_on_gui.h>
#include <support/scratch_folder.h>
#include <terminal/emulator/screen_reader.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/bridge/nerim_terminal_bridge.h>
#include <ui/bridge/nerim_terminal_surface.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>
#include <ui/gui_executor.h>
#include <ui/host_workspace/nerim_host_workspace_view.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>
#include <ui/presentation/nerim_terminal_presentation_host.h>
#include <ui/shared/nerim_overview_card_button.h>

#include "../../../tests/core/platform/run_sync.h"
#include "../../common/bench_application.h"
#include "../../common/first_paint.h"
#include "../../common/turn_until.h"

namespace nerim::bench {
namespace {

// Measures how long a user waits between a click and the first painted frame that shows its
// result, once for opening a terminal from its card and once for connecting to a host. Both
// benchmarks build a HostViewPeers, which starts the server, spawns the shells through short-lived
// clients and then puts a workspace and its view into a shown window. Network work runs on the
// core executor and the model on the GUI executor, so the benchmarks keep turning the event loop
// while they wait. Every sample goes into a vector that report() sorts into counters.
enum class Attachments { legacy, semantic };

// A server with `terminals` shells, a workspace for it and the view over it, shown.
class HostViewPeers {
public:
    HostViewPeers(Attachments kind, int terminals) {
        applyNerimLook();
        defaults_->setValue("nerim.app-language.v1", "zh-Hans");
        defaults_->setValue(std::string(terminalFontFamilyKey), "DejaVu Sans Mono");
        test::NerimTestServerConfig config;
        config.support = test::NerimTestServer::fullSupport();
        if (kind == Attachments::legacy) {
            // The support list starts out full, so the byte-stream case is made by taking
            // semanticState out; the semantic case leaves the list as it is.
            std::erase_if(config.support.capabilities, [](const NerimCapabilityRange& range) {
                return range.name == NerimProtocolCapability::semanticState;
            });
            // The prompt the shell printed before the attach comes with the attach reply.
            v1::TerminalSnapshot snapshot;
            // The same 24 by 80 that spawn() asks for, so the snapshot fits the shell's screen.
            snapshot.set_rows(24);
            snapshot.set_cols(80);
            snapshot.set_contents("$ ");
            config.streaming.attachSnapshot = snapshot;
        } else {
            // The screen comes as the server's exported state, right after the attach reply.
            config.streaming.stateOnAttach = test::StatePush{};
            config.streaming.outputOnAttachStreams = false;
        }
        // The key has to be in the config before the move below. The same identity later serves
        // the spawning clients and the workspace's identity provider.
        config.authorizedKeys = {identity_.authorizedKey()};
        server_ = std::make_unique<test::NerimTestServer>(std::move(config));
        // The shells exist before the view does, so the workspace's first connection already finds
        // the full set.
        for (int i = 0; i < terminals; ++i) {
            spawn();
        }
        makeView();
    }

    // The disconnect runs to its end while the view is still there. Resetting the window then
    // deletes the layout, the parking place and the view as its children, which leaves parking_
    // and view_ dangling. The short wait turns the event loop, so that work already posted can
    // finish before the executors and the other members go.
    ~HostViewPeers() {
        run([this] { return workspace_->disconnect(); });
        window_.reset();
        workspace_.reset();
        QTest::qWait(50);
    }

    // Runs a coroutine of the model on the GUI executor to its end.
    template <class F>
    void run(F operation) {
        test::runOnGui(gui_.executor(), std::move(operation));
    }

    NerimHostWorkspaceView& view() { return *view_; }
    NerimHostWorkspace& workspace() { return *workspace_; }
    std::vector<std::string> terminalIDs() const { return server_->terminalIDs(); }

    // Looks for a '$' in any row of the screen, not just at the cursor; a blank screen gives
    // false. This works because the shells have been given no input, so the prompt is the expected
    // source of that character.
    static bool showsPrompt(NerimTerminalBridge& bridge) {
        const brisel::ScreenReader screen = bridge.terminalView().emulator().screen();
        for (int row = 0; row < screen.rows(); ++row) {
            if (screen.screenRow(row).line.text(brisel::TrimRight::yes).find('$') !=
                std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    // Opens a connection of its own for one shell and closes it again, so none of these clients is
    // still connected while the benchmarks measure. The shell has to outlive its client, since the
    // view attaches to it later.
    void spawn() {
        const std::string workspace = server_->defaultWorkspaceID();
        testing::runSync(core_.executor(), [this, workspace]() -> asio::awaitable<void> {
            // The scratch folder starts without a known_hosts file, so the first connection meets
            // an unknown host key; acceptNew lets it through without a question.
            NerimConnectionProfile profile{"127.0.0.1", server_->port(), "bench",
                                           NerimHostTrustPolicy::acceptNew};
            NerimClientEnvironment environment{core_.executor(), &core_.continuousClock(), nullptr};
            auto client = co_await NerimClient::connect(
                profile, identity_, knownHosts_, NerimTransportBackends::current,
                NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off, environment);
            // Named first: GCC 12 mishandles temporaries inside a co_await expression.
            NerimSpawnOptions options{"sh", {"/bin/sh"}, "", 24, 80, "xterm-256color"};
            co_await client->spawn(workspace, std::move(options));
            co_await client->disconnect();
        });
    }

    void makeView() {
        NerimHostProfile host;
        host.id = UUID::random();
        host.name = "Bench";
        host.host = "127.0.0.1";
        host.port = server_->port();
        host.username = "bench";
        host.keyID = UUID::random();
        NerimHostWorkspaceServices services;
        services.mainExecutor = gui_.executor();
        services.clientEnvironment = {core_.executor(), &core_.continuousClock(), nullptr};
        services.knownHosts = knownHosts_;
        services.localization = localization_;
        // The factory captures this, as do the tab binding's functions below, so the workspace and
        // the view must not call them once this object is gone.
        services.makePortForwarding =
            [this](UUID id) -> std::shared_ptr<NerimPortForwardingControl> {
            return NerimPortForwardingModel::make(id, {gui_.executor(), core_.executor(),
                                                       &core_.continuousClock(), defaults_,
                                                       localization_});
        };
        workspace_ = NerimHostWorkspace::make(host, std::move(services));
        // The provider holds a copy of the identity and returns it without waiting, so no key
        // loading or prompt enters the measured connect time.
        workspace_->setIdentityProvider(
            [identity = identity_]() -> asio::awaitable<NerimIdentity> { co_return identity; });
        window_ = std::make_unique<QWidget>();
        window_->resize(1100, 720);
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): child of the window
        parking_ = new NerimTerminalParking(window_.get());
        // The selected tab lives in stored_, outside the view: the view reads it through the first
        // function and writes it through the second.
        NerimHostTabBinding binding{[this] { return stored_; },
                                    [this](NerimHostWorkspaceTabID tab) { stored_ = tab; }};
        NerimHostWorkspaceViewContext context{{*localization_, symbols_},
                                              gui_.executor(),
                                              core_.continuousClock(),
                                              *parking_,
                                              {gui_.executor(), &preferences_, {}},
                                              nerimForwardingHostPages({*localization_, symbols_})};
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
        view_ = new NerimHostWorkspaceView(workspace_, binding, context);
        layout->addWidget(view_);
        window_->show();
        // Showing the window is asynchronous. Waiting here keeps its first exposure out of the
        // first measured iteration.
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(window_.get());
    }

    // First: the GUI context and the window need the application.
    struct Application {
        Application() { benchApplication("bench_open_terminal"); }
    } application_;
    GuiContext gui_;
    CoreContext core_{ThreadCount{2}};
    test::ScratchFolder folder_{"nerim-open-terminal-bench"};
    // The order of these members matters: the defaults need the folder, the localization and the
    // preferences need the defaults, and the known hosts need both the core context and the
    // folder.
    std::shared_ptr<UserDefaults> defaults_ =
        std::make_shared<UserDefaults>(folder_.path() / "defaults.json");
    std::shared_ptr<NerimLocalization> localization_ =
        std::make_shared<NerimLocalization>(*defaults_);
    NerimTerminalPreferences preferences_{*defaults_};
    NerimSymbols symbols_{NerimSymbolSource::bundledOnly};
    NerimIdentity identity_ = NerimIdentity::generate(NerimKeyAlgorithm::ed25519);
    std::shared_ptr<NerimKnownHosts> knownHosts_ =
        std::make_shared<NerimKnownHosts>(core_.executor(), folder_.path() / "known_hosts");
    std::unique_ptr<test::NerimTestServer> server_;
    std::shared_ptr<NerimHostWorkspace> workspace_;
    NerimHostWorkspaceTabID stored_;
    std::unique_ptr<QWidget> window_;
    NerimTerminalParking* parking_ = nullptr;
    NerimHostWorkspaceView* view_ = nullptr;
};

// Takes the samples by value because it sorts them.
void report(benchmark::State& state, std::vector<double> milliseconds, double goal) {
    std::sort(milliseconds.begin(), milliseconds.end());
    // Without samples there is no last element to read, so the counters are left out altogether.
    if (milliseconds.empty()) {
        return;
    }
    // The upper median for an even count: with 30 samples this is index 15, the 16th smallest.
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    // With 30 samples the index is 2970 / 100 = 29, the last one, so p99 equals the maximum. The
    // two can first differ at 101 samples, where the index is 99 and the last is 100.
    state.counters["p99_ms"] =
        milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 99 / 100)];
    state.counters["max_ms"] = milliseconds.back();
    state.counters["goal_median_ms"] = goal;
}

// Serves as both the number of shells and the number of iterations, because each iteration uses up
// one terminal that has not been opened before.
constexpr int cardClicks = 30;

void BM_CardClickToPromptFrame(benchmark::State& state) {
    const auto kind = static_cast<Attachments>(state.range(0));
    HostViewPeers peers(kind, cardClicks);
    auto& view = peers.view();
    // Connecting happens ahead of the loop, so the samples cover opening a terminal and not the
    // connection.
    peers.run([&] { return peers.workspace().ensureConnected(); });
    const auto ids = peers.terminalIDs();
    std::vector<double> milliseconds;
    std::size_t next = 0;
    FirstPaint paint;
    for (auto _ : state) {
        if (next >= ids.size()) {
            state.SkipWithError("more iterations than terminals");
            break;
        }
        const std::string& id = ids[next++];
        // The previous iteration left its terminal on display, so the overview with the cards has
        // to come back first.
        view.selectTab(NerimHostWorkspaceTabID::home());
        turnUntil([&] { return view.terminalCard(id) != nullptr && view.overview().isVisible(); },
                  10'000);
        // Lets work left over from the tab switch run before the clock starts.
        QTest::qWait(20);
        auto* card = view.terminalCard(id)->findChild<NerimOverviewCardButton*>();
        QElapsedTimer clock;
        // The paint that counts: the pane shows this terminal's view with the prompt.
        std::shared_ptr<NerimTerminalBridge> bridge;
        // A prompt alone is not enough, since the surface may still show the terminal of an
        // earlier iteration. The bridge on display must also be the one held by this terminal's
        // session; a missing session gives null and so not ready.
        auto ready = [&] {
            bridge = view.surface().currentBridge();
            return bridge != nullptr &&
                   bridge == std::dynamic_pointer_cast<NerimTerminalBridge>(
                                 peers.workspace().sessionForTerminal(id)
                                     ? peers.workspace().sessionForTerminal(id)->bridgeStorage()
                                     : nullptr) &&
                   HostViewPeers::showsPrompt(*bridge);
        };
        clock.start();
        card->click();
        // The view is made by the attach; arm its paint as soon as it exists.
        turnUntil(
            [&] {
                auto session = peers.workspace().sessionForTerminal(id);
                auto made =
                    session
                        ? std::dynamic_pointer_cast<NerimTerminalBridge>(session->bridgeStorage())
                        : nullptr;
                // Arming inside the condition leaves no turn of the event loop between finding the
                // view and watching it, in which its first paint could slip by.
                if (made) {
                    paint.arm(made->terminalView(), clock, ready);
                }
                return made != nullptr;
            },
            10'000);
        if (!recordFirstPaint(state, paint, milliseconds)) {
            break;
        }
    }
    report(state, std::move(milliseconds), 150);
}

void BM_ConnectToPaintedOverview(benchmark::State& state) {
    constexpr int terminals = 3;
    HostViewPeers peers(Attachments::legacy, terminals);
    auto& view = peers.view();
    std::vector<double> milliseconds;
    FirstPaint paint;
    for (auto _ : state) {
        // Every iteration starts from the disconnected state, which is why the same three
        // terminals can serve all of them.
        peers.run([&] { return peers.workspace().disconnect(); });
        turnUntil([&] { return view.connectionButton().isVisible(); }, 10'000);
        QElapsedTimer clock;
        auto listed = [&] {
            // The count is checked before the cards because all_of is true for an empty list,
            // which would accept an overview with nothing in it.
            return view.overview().isVisible() &&
                   static_cast<int>(peers.workspace().remoteTerminals().size()) == terminals &&
                   std::all_of(peers.workspace().remoteTerminals().begin(),
                               peers.workspace().remoteTerminals().end(),
                               [&](const auto& t) { return view.terminalCard(t.id) != nullptr; });
        };
        // The overview page itself: it covers the viewport, which then paints nothing.
        paint.arm(*view.overview().widget(), clock, listed);
        // The overview widget exists before the click, so its paint is armed first and the arming
        // stays out of the measured time.
        clock.start();
        view.connectionButton().click();
        if (!recordFirstPaint(state, paint, milliseconds)) {
            break;
        }
    }
    report(state, std::move(milliseconds), 120);
}

// Runs as semantic:0 and semantic:1, each with its own server and 30 unopened shells. The fixed
// iteration count is needed: left to choose, the library could ask for more clicks than there are
// terminals.
BENCHMARK(BM_CardClickToPromptFrame)
    ->ArgName("semantic")
    ->Arg(static_cast<int>(Attachments::legacy))
    ->Arg(static_cast<int>(Attachments::semantic))
    ->UseManualTime()
    ->Iterations(cardClicks)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ConnectToPaintedOverview)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nerim::bench
