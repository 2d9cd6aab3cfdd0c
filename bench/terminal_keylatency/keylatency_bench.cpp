// Key press to screen: XTest presses a key on a private Xvfb display, XDamage reports the
// window's next repaint. 500 keys into an 80x24 window running cat on a pseudo-terminal, for
// the view and, in the same run on the same server (llvmpipe), for kitty. The view's time ends
// at its first repaint after cat's echo reached it; kitty's at its first repaint after the press.
// Goals: the view's median under 8 ms and 99th percentile under 16.7 ms (one 60 Hz frame), and
// a median at or below kitty's. The view is measured twice, on its CPU path and on its GPU path
// (counters "gpu_*", with their ratios to the CPU path and to kitty), whose goals are the same.
// A subject that draws nothing for five keys in a row is given up with a message, not waited
// for key after key. Run under tools/test-env (pinned fonts, software OpenGL).
#include <QApplication>
#include <QMetaObject>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <linux/input-event-codes.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <support/display_ready.h>
#include <support/private_display.h>
#include <support/spawned_process.h>
#include <support/x_windows.h>
#include <support/xcb_connection.h>
#include <support/xcb_reply.h>
#include <terminal/process/local_process.h>
#include <terminal/view/terminal_view.h>

namespace brisel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int keys = 500;
constexpr auto keyPatience = std::chrono::seconds(2);
constexpr int missesInARow = 5;

void say(const std::string& line) {
    std::fprintf(stderr, "bench_terminal_keylatency: %s\n", line.c_str());
}

/// The probe's own connection: XTest presses and XDamage reports.
class Probe {
public:
    explicit Probe(const std::string& display)
        : connection_(nerim::test::connectPatiently(display, std::chrono::seconds(20))) {
        if (connection_ == nullptr) {
            return;
        }
        const xcb_query_extension_reply_t* damage =
            xcb_get_extension_data(connection_.get(), &xcb_damage_id);
        if (damage == nullptr || damage->present == 0) {
            return;
        }
        damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        const nerim::test::XcbReply<xcb_damage_query_version_reply_t> version(
            xcb_damage_query_version_reply(
                connection_.get(), xcb_damage_query_version(connection_.get(), 1, 1), nullptr));
        ready_ = true;
    }
    bool ready() const { return ready_; }

    void watch(xcb_window_t window) {
        damage_ = xcb_generate_id(connection_.get());
        xcb_damage_create(connection_.get(), damage_, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(connection_.get());
    }
    /// Mapped and shown: only then can it take the focus.
    bool viewable(xcb_window_t window) {
        const nerim::test::XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(
                connection_.get(), xcb_get_window_attributes(connection_.get(), window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    /// Gives `window` the focus; the window that has it then, by the server's answer.
    xcb_window_t focus(xcb_window_t window) {
        xcb_set_input_focus(connection_.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window,
                            XCB_CURRENT_TIME);
        const nerim::test::XcbReply<xcb_get_input_focus_reply_t> focused(xcb_get_input_focus_reply(
            connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
        return focused ? focused->focus : XCB_NONE;
    }
    void tap(int evdevCode) {
        const auto code = static_cast<std::uint8_t>(evdevCode + 8);
        xcb_test_fake_input(connection_.get(), XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
        xcb_test_fake_input(connection_.get(), XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
        xcb_flush(connection_.get());
    }
    /// Drops the damage so far; the next report is a new repaint.
    void reset() {
        xcb_damage_subtract(connection_.get(), damage_, XCB_NONE, XCB_NONE);
        xcb_flush(connection_.get());
        while (nerim::test::XcbReply<xcb_generic_event_t>(xcb_poll_for_event(connection_.get()))) {
        }
    }
    /// Waits for the next damage report that `accept` takes; its arrival time.
    template <typename Accept>
    std::optional<Clock::time_point> nextDamage(Clock::time_point deadline, Accept accept) {
        while (Clock::now() < deadline) {
            const nerim::test::XcbReply<xcb_generic_event_t> event(
                xcb_poll_for_event(connection_.get()));
            if (!event) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            const auto now = Clock::now();
            const bool damage = (event->response_type & 0x7F) == damageEvent_;
            if (damage) {
                xcb_damage_subtract(connection_.get(), damage_, XCB_NONE, XCB_NONE);
                xcb_flush(connection_.get());
                if (accept()) {
                    return now;
                }
            }
        }
        return std::nullopt;
    }
    /// A top-level window whose WM_CLASS holds `name`.
    std::optional<xcb_window_t> findWindow(const std::string& name) {
        return nerim::test::findWindowByClass(connection_.get(), name);
    }

private:
    nerim::test::XcbConnection connection_;
    xcb_damage_damage_t damage_ = 0;
    std::uint8_t damageEvent_ = 0;
    bool ready_ = false;
};

class GuiExecutor final : public Executor {
public:
    void post(std::function<void()> work) override {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    }
};

/// cat on a pseudo-terminal behind the view; counts the echoed bytes.
class CatBridge final : public LocalProcessDelegate, public TerminalViewDelegate {
public:
    TerminalView* view = nullptr;
    std::unique_ptr<LocalProcess> process;
    std::atomic<std::size_t> echoed{0};

    void processTerminated(LocalProcess&, const ProcessExit&) override {}
    void dataReceived(std::span<const std::uint8_t> slice) override {
        // Counted before the view takes it: the view may draw and present the echo before
        // `receiveBytes` returns, and the probe must not take that repaint for an earlier one.
        echoed += slice.size();
        if (view != nullptr) {
            view->receiveBytes(slice);
        }
    }
    WindowSize getWindowSize() override {
        return {static_cast<std::uint16_t>(view->emulator().rows()),
                static_cast<std::uint16_t>(view->emulator().cols()), 0, 0};
    }
    void send(TerminalView&, ByteSpan bytes) override { process->send(bytes); }
};

struct Figures {
    double median = 0;
    double p99 = 0;
    int measured = 0;
};

Figures figuresOf(std::vector<double> ms) {
    Figures figures;
    figures.measured = static_cast<int>(ms.size());
    if (ms.empty()) {
        return figures;
    }
    std::sort(ms.begin(), ms.end());
    figures.median = ms[ms.size() / 2];
    figures.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    return figures;
}

/// A key at a time; cat echoes it; Return every 60 keys keeps the line short.
int keyFor(int i) {
    return i % 60 == 59 ? KEY_ENTER : KEY_A;
}

/// Taps the keys 20 ms apart and times each press to the first repaint that the acceptor made
/// by `arm` (just before the press) takes. Gives up, saying so, when `missesInARow` keys in a
/// row drew nothing within `keyPatience`.
template <typename Arm>
std::vector<double> timeKeys(Probe& probe, const std::string& subject, Arm arm) {
    std::vector<double> ms;
    int misses = 0;
    for (int i = 0; i < keys; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        probe.reset();
        auto accept = arm();
        const auto pressed = Clock::now();
        probe.tap(keyFor(i));
        const auto damaged = probe.nextDamage(pressed + keyPatience, accept);
        if (!damaged) {
            if (++misses == missesInARow) {
                say(subject + ": " + std::to_string(missesInARow) +
                    " keys in a row drew nothing within 2 s; stopped after " +
                    std::to_string(i + 1) + " keys");
                break;
            }
            continue;
        }
        misses = 0;
        ms.push_back(std::chrono::duration<double, std::milli>(*damaged - pressed).count());
    }
    return ms;
}

/// Runs `measure` on a thread while the GUI thread turns its event loop.
template <typename Measure>
void whileEventLoopTurns(Measure measure) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        measure();
        done = true;
    });
    while (!done) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    worker.join();
}

Figures measureView(const std::string& display, bool gpu) {
    int argc = 1;
    char name[] = "bench_terminal_keylatency";
    char* argv[] = {name, nullptr};
    std::optional<nerim::test::HeldDisplay> held(std::in_place, display, std::chrono::seconds(20));
    QApplication application(argc, argv);
    held.reset();
    QWidget window;
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    auto* view = new TerminalView(nullptr, font); // owned by the window once added
    layout->addWidget(view);
    auto bridge = std::make_shared<CatBridge>();
    bridge->view = view;
    view->setTerminalDelegate(bridge);
    const auto [cellWidth, cellHeight] = view->cellPixelSize();
    window.resize(80 * cellWidth + view->scrollerExtent(), 24 * cellHeight);
    const std::string subject = gpu ? "the GPU path" : "the CPU path";
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        say(subject + ": the window was not exposed");
        return {};
    }
    if (gpu) {
        view->setUseGlRenderer(true);
        if (!QTest::qWaitFor(
                [&] { return view->glRendererStatus().state == GlRendererStatus::State::healthy; },
                10'000)) {
            say(subject + ": no healthy GPU frame within 10 s");
            return {};
        }
    }
    bridge->process = std::make_unique<LocalProcess>(bridge, std::make_shared<GuiExecutor>());
    bridge->process->startProcess("/bin/cat", {});
    window.activateWindow();
    view->setFocus();
    if (!QTest::qWaitFor([&] { return QApplication::focusWidget() == view; }, 10'000)) {
        say(subject + ": the view did not take the focus within 10 s");
        return {};
    }
    Probe probe(display);
    if (!probe.ready()) {
        say(subject + ": no probe connection with XDamage");
        return {};
    }
    probe.watch(static_cast<xcb_window_t>(window.winId()));
    std::vector<double> ms;
    whileEventLoopTurns([&] {
        ms = timeKeys(probe, subject, [&] {
            // The first repaint once cat's echo is in the view.
            const std::size_t before = bridge->echoed;
            return [&bridge, before] { return bridge->echoed > before; };
        });
    });
    bridge->process->terminate();
    bridge->view = nullptr;
    return figuresOf(ms);
}

Figures measureKitty(const std::string& display) {
    nerim::test::SpawnedProcess kitty(
        {"kitty", "--config", "NONE", "-o", "initial_window_width=80c", "-o",
         "initial_window_height=24c", "-o", "cursor_blink_interval=0", "-o", "sync_to_monitor=no",
         "--class", "keylatency-kitty", "/bin/cat"});
    if (!kitty.started()) {
        say("kitty: did not start");
        return {};
    }
    Probe probe(display);
    if (!probe.ready()) {
        say("kitty: no probe connection with XDamage");
        return {};
    }
    std::optional<xcb_window_t> window;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!window && Clock::now() < deadline) {
        window = probe.findWindow("keylatency-kitty");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!window) {
        say("kitty: no window within 30 s");
        return {};
    }
    // A slow start maps the window late, and a focus given before that is refused: the keys
    // would go nowhere.
    const auto shownDeadline = Clock::now() + std::chrono::seconds(60);
    while (!probe.viewable(*window)) {
        if (Clock::now() >= shownDeadline) {
            say("kitty: its window was not shown within 60 s");
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Let it draw its first frames, then take the focus.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto focusDeadline = Clock::now() + std::chrono::seconds(10);
    for (xcb_window_t focused = probe.focus(*window); focused != *window;
         focused = probe.focus(*window)) {
        if (Clock::now() >= focusDeadline) {
            char line[128];
            std::snprintf(line, sizeof line,
                          "kitty: its window 0x%x did not take the focus within 10 s (0x%x has it)",
                          *window, focused);
            say(line);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    probe.watch(*window);
    return figuresOf(timeKeys(probe, "kitty", [] { return [] { return true; }; }));
}

void BM_KeyPressToRepaint(benchmark::State& state) {
    nerim::test::PrivateDisplay display;
    if (!display.started()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    Figures view;
    Figures gpu;
    Figures kitty;
    for (auto _ : state) {
        view = measureView(display.name(), false);
        gpu = measureView(display.name(), true);
        kitty = measureKitty(display.name());
    }
    state.counters["gpu_median_ms"] = gpu.median;
    state.counters["gpu_p99_ms"] = gpu.p99;
    state.counters["gpu_keys"] = gpu.measured;
    state.counters["gpu_median_to_cpu"] = view.median > 0 ? gpu.median / view.median : -1;
    state.counters["gpu_median_to_kitty"] = kitty.median > 0 ? gpu.median / kitty.median : -1;
    state.counters["view_median_ms"] = view.median;
    state.counters["view_p99_ms"] = view.p99;
    state.counters["view_keys"] = view.measured;
    state.counters["kitty_median_ms"] = kitty.median;
    state.counters["kitty_p99_ms"] = kitty.p99;
    state.counters["kitty_keys"] = kitty.measured;
    if (view.measured == 0) {
        state.SkipWithError("the view measured no key");
    }
}
BENCHMARK(BM_KeyPressToRepaint)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brisel
