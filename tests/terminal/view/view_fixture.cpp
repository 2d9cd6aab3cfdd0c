/*
 * Puts a real terminal view in a test window and drives its timers from a clock that moves only on
 * request. Each timer registers an entry in state shared with the clock, and advancing the clock
 * runs the due entries on the calling thread. The application has to exist before a view is made,
 * and the window, which owns the view, is destroyed before the application. Making a view runs its
 * first display pass and then clears the owner's record, so a test starts from an empty one.
 */
#include "view_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <support/display_ready.h>
#include <support/gui_golden.h>
#include <support/gui_shots.h>
#include <support/test_window.h>

namespace brisel::testing {
namespace {

// Registers a pointer to its own entry, so the object must stay at one address until its
// destructor takes the pointer out again. Sharing the state keeps the list alive for that.
class ManualTimer final : public ViewTimer {
public:
    ManualTimer(std::shared_ptr<ManualTiming::State> state, ViewTiming::Repeat repeat)
        : state_(std::move(state)) {
        entry_.repeat = repeat == ViewTiming::Repeat::yes;
        state_->entries.push_back(&entry_);
    }
    ~ManualTimer() override { std::erase(state_->entries, &entry_); }
    void start(std::chrono::nanoseconds interval, std::function<void()> action) override {
        entry_.interval = static_cast<std::uint64_t>(interval.count());
        // A restart overwrites the deadline and action, so an earlier pending run is replaced, not
        // added to.
        entry_.due = state_->now + entry_.interval;
        entry_.action = std::move(action);
        entry_.active = true;
    }
    void cancel() override {
        entry_.active = false;
        entry_.action = nullptr;
    }
    bool isActive() const override { return entry_.active; }

private:
    std::shared_ptr<ManualTiming::State> state_;
    ManualTiming::Entry entry_;
};

} // namespace

std::unique_ptr<ViewTimer> ManualTiming::makeTimer(Repeat repeat) {
    return std::make_unique<ManualTimer>(state_, repeat);
}

// Looks for the earliest due entry afresh on each round, because an action may start, cancel or
// destroy timers. With a repeating 5 ms timer just started, a step of 17 ms runs it at 5, 10 and
// 15 ms and leaves the clock at 17.
void ManualTiming::advance(std::chrono::nanoseconds step) {
    const std::uint64_t target = state_->now + static_cast<std::uint64_t>(step.count());
    for (;;) {
        Entry* next = nullptr;
        for (Entry* entry : state_->entries) {
            if (entry->active && entry->due <= target &&
                (next == nullptr || entry->due < next->due)) {
                next = entry;
            }
        }
        if (next == nullptr) {
            break;
        }
        // Work that elapsed time (`elapse`) may have moved the clock past the deadline.
        state_->now = std::max(state_->now, next->due);
        // Copied before the entry changes: a one-shot clears its action below, and the action may
        // restart or destroy its own timer while it runs.
        auto action = next->action;
        if (next->repeat) {
            // Counts from the old deadline, so late runs cause no drift. The minimum of 1 ns keeps
            // a zero interval from holding the loop at one instant forever.
            next->due += std::max<std::uint64_t>(next->interval, 1);
        } else {
            next->active = false;
            next->action = nullptr;
        }
        if (action) {
            action();
        }
    }
    // An action may have moved the clock beyond the target with elapse(), and time must not go
    // back.
    state_->now = std::max(state_->now, target);
}

int ManualTiming::activeTimers() const {
    return static_cast<int>(std::count_if(state_->entries.begin(), state_->entries.end(),
                                          [](const Entry* entry) { return entry->active; }));
}

std::string RecordingOwner::sentText() const {
    std::string text;
    for (const Bytes& bytes : sends) {
        text.append(bytes.begin(), bytes.end());
    }
    return text;
}

QFont dejaVuMono(int pixels) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(pixels);
    return font;
}

void ViewFixture::SetUp() {
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scaleFactor()));
    // Qt gives up on the display's first refusal, which a loaded machine sometimes hands out:
    // a held connection waits until the display accepts and covers Qt's own connect.
    const QByteArray display = qgetenv("DISPLAY");
    std::optional<nerim::test::HeldDisplay> held;
    // The offscreen platform needs no display connection, so there is nothing to wait for.
    if (!display.isEmpty() && qgetenv("QT_QPA_PLATFORM") != "offscreen") {
        held.emplace(display.toStdString(), std::chrono::seconds(20));
        ASSERT_TRUE(held->connected())
            << "display " << display.toStdString() << " refused every connection";
    }
    application_ = std::make_unique<nerim::test::TestApplication>("terminal_view_tests");
    window_ = nerim::test::makeTestWindow();
}

void ViewFixture::TearDown() {
    window_.reset();
    application_.reset();
    qunsetenv("QT_SCALE_FACTOR");
}

TerminalView& ViewFixture::makeView(QSize size, int fontPixels, TerminalOptions options) {
    TerminalViewEnvironment environment;
    environment.timing = timing_;
    auto view = std::make_unique<TerminalView>(nullptr, dejaVuMono(fontPixels), std::move(options),
                                               environment);
    // Kept before ownership moves into the window; the pointer is valid only as long as the window
    // keeps the view.
    view_ = view.get();
    view_->setTerminalDelegate(owner_);
    nerim::test::placeInWindow(*window_, std::move(view), size);
    // The first pass (the set-up's full redraw), then a clean record.
    timing_->advance(std::chrono::milliseconds(17));
    *owner_ = RecordingOwner();
    return *view_;
}

TerminalView& ViewFixture::makeGridView(int cols, int rows, int fontPixels) {
    // The view's own cell size (at the test's scale) decides the window's size.
    TerminalView& view = makeView(QSize(400, 200), fontPixels);
    const CellSize cell = *view.cellDimension();
    // Rounded up so that a fractional size does not cost the last column or row. With 80 cells of
    // 7.83 and a scroller of 10, 636.4 becomes 637.
    window_->resize(static_cast<int>(std::ceil(cols * cell.width + view.scrollerExtent())),
                    static_cast<int>(std::ceil(rows * cell.height)));
    // Lets the event loop deliver the resize before the view fits its grid to the new bounds.
    QTest::qWait(0);
    view.resizeToFitBounds();
    view.setNativeBackgroundColor(Qt::black);
    view.setNativeForegroundColor(QColor(200, 200, 200));
    timing_->advance(std::chrono::milliseconds(20));
    return view;
}

void ViewFixture::saveShots(const std::string& name, bool dark) {
    EXPECT_TRUE(nerim::test::keepShotsAtRatios(
        *window_, nerim::test::shotFolder("NERIM_VIEW_SHOTS", folder_.path()),
        name + (dark ? "-dark" : "-light")));
}

} // namespace brisel::testing
