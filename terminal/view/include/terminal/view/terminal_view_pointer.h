#pragma once
// The pointer over a TerminalView: left-button presses, drags and releases, moves, the wheel,
// leaving the widget and the link key (Ctrl). Each event becomes a mouse report for the
// program, a selection gesture, local scrolling, a prompt click or link handling. It watches
// the view's events as an event filter, so the widget's own handlers stay with their issues.
//
// Geometry: widget points, y down; pixel positions in reports are device pixels.
// Thread: the GUI thread.
#include <QLabel>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <terminal/emulator/link_match.h>
#include <terminal/emulator/semantic_click.h>
#include <terminal/model/buffer_line.h>

class QMouseEvent;
class QWheelEvent;

namespace brisel {

class TerminalView;
class ViewTimer;

/// Which links count as hovered links for `lastReportedLink`.
enum class LinkReporting : std::uint8_t { none, explicitOnly, implicit };

/// A pointer position on the grid: column (through the row's visual order), buffer row and
/// the device-pixel position from the top left.
struct GridPosition {
    std::int64_t col = 0;
    std::int64_t row = 0;
    int pixelX = 0;
    int pixelY = 0;
    friend bool operator==(const GridPosition&, const GridPosition&) = default;
};

class TerminalViewPointer final : public QObject {
public:
    /// Ticks of the selection auto-scroll while a drag holds the pointer past an edge.
    static constexpr std::int64_t autoScrollIntervalNs = 50'000'000;

    explicit TerminalViewPointer(TerminalView& view);
    ~TerminalViewPointer() override;
    TerminalViewPointer(const TerminalViewPointer&) = delete;
    TerminalViewPointer& operator=(const TerminalViewPointer&) = delete;

    GridPosition gridPosition(QPointF point) const;

    LinkReporting linkReporting() const { return linkReporting_; }
    void setLinkReporting(LinkReporting reporting) { linkReporting_ = reporting; }
    const std::optional<std::vector<LinkMatch::RowRange>>& linkHighlightRange() const {
        return linkHighlightRange_;
    }
    bool commandActive() const { return commandActive_; }
    const std::optional<std::string>& lastReportedLink() const { return lastReportedLink_; }
    /// The URL preview label while shown (a child of the view).
    QLabel* urlPreview() const { return urlPreview_; }
    /// Rows per auto-scroll tick, negative upwards; 0 when none runs.
    int autoScrollDelta() const { return autoScrollDelta_; }
    bool autoScrollRunning() const;
    double scrollAccumulator() const { return scrollAccumulator_; }
    bool semanticClickPending() const;
    /// Pointer motion is delivered (the widget's mouse tracking).
    bool tracking() const { return tracking_; }

    /// The emulator's mouse mode changed.
    void mouseTrackingChanged();
    /// The view's link highlight mode changed.
    void linkHighlightModeChanged();
    /// The link key went down (pointer position from the cursor) or up.
    void linkModifierChanged(bool held);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PendingClick {
        BufferLinePtr line;
        std::uint64_t generation = 0;
        std::int64_t col = 0;
        SemanticPromptClickModifiers modifiers;
        SemanticPromptPointerSnapshot snapshot;
    };

    // Buttons and motion (terminal_view_pointer.cpp).
    bool press(const QMouseEvent& event);
    /// Pastes the PRIMARY selection unless the program takes the click.
    bool middlePress(const QMouseEvent& event);
    void drag(const QMouseEvent& event);
    void release(const QMouseEvent& event);
    void move(const QMouseEvent& event);
    void wheel(const QWheelEvent& event);
    void exited();
    int countClick(const QMouseEvent& event);
    /// Reports may go to the program: allowed by the owner, and Shift only when captured.
    bool reportingAllowed(Qt::KeyboardModifiers modifiers) const;
    void sendMouseReport(int code, const GridPosition& at);
    int buttonCode(bool release, Qt::KeyboardModifiers modifiers) const;
    void updateAutoScroll(const GridPosition& at);
    void autoScrollTick();
    void stopAutoScroll();
    void scheduleSemanticClick(const GridPosition& at, Qt::KeyboardModifiers modifiers);
    void runSemanticClick(const PendingClick& click);
    void sendWheelArrows(int n, bool up);

    // Links (terminal_view_links.cpp).
    void updateLinkHighlight(std::int64_t col, std::int64_t row, bool modifierHeld);
    void setLinkHighlight(std::optional<std::vector<LinkMatch::RowRange>> range);
    void updateReportedLink(std::int64_t col, std::int64_t row);
    void showLinkPreview(const std::string& payload);
    void showPreviewUnder(const GridPosition& at);
    void commandReleased();
    void installTracking();
    void removeTrackingIfUnneeded();
    void markAllLinksDirty();

    TerminalView& view_;
    LinkReporting linkReporting_ = LinkReporting::implicit;
    std::optional<std::vector<LinkMatch::RowRange>> linkHighlightRange_;
    bool commandActive_ = false;
    bool tracking_ = false;
    QPointer<QLabel> urlPreview_; // child of the view while shown
    std::optional<std::string> lastReportedLink_;

    bool didSelectionDrag_ = false;
    bool leftButtonDown_ = false;
    // Where the left button went down, unless the press was reported: a drag selects from there.
    std::optional<GridPosition> pressPosition_;
    SemanticPromptPointerSnapshot pointerPressSnapshot_;
    std::unique_ptr<ViewTimer> semanticClickTimer_;
    // Click counting (Qt reports no triple click): time and place of the last press.
    int clickCount_ = 0;
    std::uint64_t lastPressMs_ = 0;
    QPointF lastPressPoint_;

    int autoScrollDelta_ = 0;
    std::unique_ptr<ViewTimer> autoScrollTimer_;
    std::optional<QPointF> lastSelectionDragPoint_;
    double scrollAccumulator_ = 0;
};

} // namespace brisel
