// The tab frame of a host with 50 terminals: applying a new list in which one status changed
// (goal under 0.5 ms, no widget created), and painting the top bar 1220 pixels wide (goal under
// 1 ms). Run under tools/test-env, which gives the display.
#include <QApplication>
#include <QImage>
#include <QPointer>
#include <algorithm>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <core/platform/user_defaults.h>
#include <core/text/nerim_localization.h>
#include <support/temporary_folder.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>
#include <ui/shared/nerim_terminal_workspace_adapter.h>

namespace nerim {
namespace {

using Frame = NerimTerminalWorkspaceAdapter<int>;

// One window with the frame of 50 tabs, as the host workspace view builds it.
class FiftyTabs {
public:
    FiftyTabs()
        : application_(argc_, argv_), defaults_(folder_.path() / "defaults.json"),
          localization_(defaults_), view_({localization_, symbols_}), frame_(view_) {
        applyNerimLook();
        for (int id = 0; id < 50; ++id) {
            Frame::Item item;
            item.id = id;
            item.title = QStringLiteral("deploy@build-%1.example.org").arg(id);
            item.status = id % 3 == 0 ? QStringLiteral("busy") : QStringLiteral("interactive");
            item.readOnly = id % 7 == 0;
            item.isClosable = true;
            tabs_.push_back(item);
        }
        view_.resize(1220, 400);
        view_.show();
        apply();
        QApplication::processEvents();
    }

    void apply() {
        Frame::Members m;
        m.tabs = tabs_;
        m.selectedID = 3;
        m.closeHelp = "取消";
        m.select = [](const Frame::Item&) {};
        m.close = [](const Frame::Item&) {};
        m.create = [] {};
        m.home = [] {};
        m.createShell = [] {};
        m.createFiles = [] {};
        m.claimInput = [](const Frame::Item&) {};
        frame_.apply(std::move(m));
    }

    // The next list: one tab's status flips.
    void changeOneStatus() {
        auto& status = tabs_[17].status;
        status = status == QLatin1String("busy") ? QStringLiteral("interactive")
                                                 : QStringLiteral("busy");
    }

    std::vector<QWidget*> tabWidgets() const {
        std::vector<QWidget*> widgets;
        for (const auto& item : tabs_) {
            widgets.push_back(view_.tabWidget(*frame_.key(item.id)));
        }
        return widgets;
    }

    NerimTerminalWorkspaceView& view() { return view_; }

private:
    int argc_ = 1;
    char name_[16] = "bench_tab_frame";
    char* argv_[2] = {name_, nullptr};
    QApplication application_;
    test::TemporaryFolder folder_;
    UserDefaults defaults_;
    NerimLocalization localization_;
    NerimSymbols symbols_;
    NerimTerminalWorkspaceView view_;
    Frame frame_;
    QList<Frame::Item> tabs_;
};

void applyOneStatusChange(benchmark::State& state) {
    FiftyTabs fixture;
    auto before = fixture.tabWidgets();
    auto children = fixture.view().findChildren<QWidget*>().size();
    for (auto _ : state) {
        fixture.changeOneStatus();
        fixture.apply();
    }
    // Every tab keeps its widget, and no widget came or went.
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        replaced += fixture.tabWidgets()[i] != before[i] ? 1 : 0;
    }
    state.counters["tab_widgets_replaced"] = static_cast<double>(replaced);
    state.counters["widgets_created"] =
        static_cast<double>(fixture.view().findChildren<QWidget*>().size() - children);
}
BENCHMARK(applyOneStatusChange)->Unit(benchmark::kMicrosecond);

void paintTopBar(benchmark::State& state) {
    FiftyTabs fixture;
    auto ratio = static_cast<qreal>(state.range(0)) / 2;
    auto* bar = fixture.view().topBar();
    QImage image(bar->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    for (auto _ : state) {
        bar->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["width"] = bar->width();
    state.counters["ratio"] = ratio;
}
BENCHMARK(paintTopBar)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace nerim
