#pragma once
// Pointer events for a real view in a real window: mouse and wheel events delivered through
// Qt's event dispatch with timestamps the test chooses (so click counting is exact), and an
// owner that records sends, opened links and what the wheel handling computed.
#include <QMouseEvent>
#include <QWheelEvent>

#include "view_fixture.h"

namespace brisel::testing {

class PointerOwner : public RecordingOwner {
public:
    struct WheelDelta {
        bool precise = false;
        int lines = 0;
        double raw = 0;
    };
    std::vector<std::string> openedLinks;
    std::vector<WheelDelta> wheelDeltas;
    std::vector<std::pair<int, int>> wheelPhases;

    void openLink(TerminalView&, const std::string& link,
                  const std::map<std::string, std::string>&) override {
        openedLinks.push_back(link);
    }
    void scrollWheelDelta(TerminalView&, bool precise, int lines, double raw) override {
        wheelDeltas.push_back({precise, lines, raw});
    }
    void scrollWheelPhase(TerminalView&, int phase, int momentum) override {
        wheelPhases.emplace_back(phase, momentum);
    }
};

/// Drives a view with pointer and key events; clicks are counted by the timestamps given.
class PointerDriver {
public:
    /// The centre of a cell in widget points (rows from the top of the view).
    QPointF cell(double col, double row) const {
        const CellSize& size = *driven_->cellDimension();
        return {(col + 0.5) * size.width, (row + 0.5) * size.height};
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = {}) {
        QMouseEvent event(type, at, driven_->mapToGlobal(at), button, buttons, modifiers,
                          QPointingDevice::primaryPointingDevice());
        event.setTimestamp(clockMs_);
        QApplication::sendEvent(driven_, &event);
    }
    /// A press far in time from the last one, unless `gapMs` joins them into a multi-click.
    void press(QPointF at, Qt::KeyboardModifiers modifiers = {}, int gapMs = 5000) {
        clockMs_ += static_cast<std::uint64_t>(gapMs);
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
    }
    void dragTo(QPointF at, Qt::KeyboardModifiers modifiers = {}) {
        clockMs_ += 10;
        mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, modifiers);
    }
    void release(QPointF at, Qt::KeyboardModifiers modifiers = {}) {
        clockMs_ += 10;
        mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
    }
    void moveTo(QPointF at, Qt::KeyboardModifiers modifiers = {}) {
        clockMs_ += 10;
        mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, modifiers);
    }
    void click(QPointF at, Qt::KeyboardModifiers modifiers = {}, int gapMs = 5000) {
        press(at, modifiers, gapMs);
        release(at, modifiers);
    }
    /// A wheel event: a pixel delta (touchpads) or an angle delta (wheel mice, 120 a notch).
    void wheel(QPointF at, QPoint pixelDelta, QPoint angleDelta,
               Qt::KeyboardModifiers modifiers = {}, Qt::ScrollPhase phase = Qt::NoScrollPhase) {
        QWheelEvent event(at, driven_->mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton,
                          modifiers, phase, false);
        QApplication::sendEvent(driven_, &event);
    }
    void key(QEvent::Type type, Qt::Key k, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(type, k, modifiers);
        QApplication::sendEvent(driven_, &event);
    }

protected:
    TerminalView* driven_ = nullptr;
    std::uint64_t clockMs_ = 100'000;
};

class PointerFixture : public ViewFixture, public PointerDriver {
protected:
    TerminalView& openView(QSize size = QSize(640, 320)) {
        makeView(size);
        view_->setTerminalDelegate(pointerOwner_);
        driven_ = view_;
        return *view_;
    }
    /// What the owner received, joined, and then forgotten.
    std::string takeSent() {
        std::string text = pointerOwner_->sentText();
        pointerOwner_->sends.clear();
        return text;
    }
    std::int64_t top() const { return view_->emulator().buffer().yDisp(); }
    /// Numbered lines, enough to scroll the view back.
    void feedHistory(int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) {
            lines += "line " + std::to_string(i) + "\r\n";
        }
        feed(lines);
    }
    static std::string repeat(const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) {
            out += text;
        }
        return out;
    }

    std::shared_ptr<PointerOwner> pointerOwner_ = std::make_shared<PointerOwner>();
};

} // namespace brisel::testing
