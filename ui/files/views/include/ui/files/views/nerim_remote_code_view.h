#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QPoint>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <core/platform/blocking_pool.h>
#include <ui/files/text/nerim_remote_text_state.h>

namespace nerim {

namespace code_view {
struct DocumentColumns;
struct ColumnCheckpoint;
} // namespace code_view

// A character boundary of a document: a line and a byte offset in it.
struct NerimTextPosition {
    std::size_t line = 0;
    std::size_t byte = 0;
    friend auto operator<=>(const NerimTextPosition&, const NerimTextPosition&) = default;
};

// The read-only code of one document: line numbers and coloured lines, scrolled by rows
// vertically and by pixels horizontally. It paints only the rows in view and, of each, only
// the slice in view: a line of any length is never laid out whole. Its text can be selected
// (drag, Shift+click, double and triple click, Ctrl+A) and copied (Ctrl+C); the selection is
// also the PRIMARY selection. The vertical scroll value is the top visible line.
// Owning thread: the GUI thread. The column pass over a large document runs on the pool.
class NerimRemoteCodeView : public QAbstractScrollArea {
public:
    // Sizes in logical pixels.
    static constexpr int lineNumberWidth = 46;
    static constexpr int numberGap = 12;
    static constexpr int verticalPadding = 10;
    static constexpr int trailingPadding = 18;
    static constexpr int minimumRowHeight = 20;
    static constexpr double fontPixelSize = 12.5;
    // Documents at least this large are measured on the pool.
    static constexpr std::size_t poolMeasureBytes = 1'048'576;

    NerimRemoteCodeView(asio::any_io_executor mainExecutor, std::shared_ptr<BlockingPool> pool,
                        QWidget* parent = nullptr);
    ~NerimRemoteCodeView() override;

    // Shows the document of `state` (the same lines keep the scroll position and selection).
    void setDocument(std::shared_ptr<NerimRemoteTextState> state,
                     const NerimRemoteTextDocument& document, NerimSyntaxLanguage language);
    std::size_t lineCount() const;

    std::size_t topLine() const;
    void scrollToLine(std::size_t line);
    // Told each time the top visible line changes, with the new line.
    void setTopLineChanged(std::function<void(std::size_t)> changed) {
        topLineChanged_ = std::move(changed);
    }

    int rowHeight() const { return rowHeight_; }
    double advance() const { return advance_; }
    const QFont& codeFont() const { return font_; }
    // The viewport rectangle of a line's row (it may lie outside the viewport).
    QRect rowRect(std::size_t line) const;
    // The x in the viewport where a column of the text starts.
    double columnX(std::uint64_t column) const;
    // The document position under a viewport point, or none past the last line.
    std::optional<NerimTextPosition> positionAt(QPoint point) const;
    // Whether the columns of every line are known (the pool's pass has ended).
    bool isMeasured() const { return columns_ != nullptr; }
    std::uint64_t widestColumns() const;

    std::optional<std::pair<NerimTextPosition, NerimTextPosition>> selection() const;
    void select(NerimTextPosition anchor, NerimTextPosition caret);
    void selectAll();
    void clearSelection();
    // The selected text, lines joined by "\n".
    std::string selectedText() const;
    void copy() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct RowPaint;

    void updateFont();
    void updateScrollRanges();
    void measure();
    // The column pass on the pool; applied when the view and its lines are still the ones it
    // measured.
    static asio::awaitable<void> applyMeasure(std::weak_ptr<int> alive, NerimRemoteCodeView* view,
                                              std::shared_ptr<BlockingPool> pool,
                                              std::shared_ptr<const NerimRemoteTextLines> measured);
    void paintRow(RowPaint& row);
    // A line that holds right-to-left text, in its visual order on the same columns.
    void paintVisualRow(RowPaint& row, std::string_view line);
    std::string_view lineText(std::size_t line) const;
    const std::vector<code_view::ColumnCheckpoint>* checkpoints(std::size_t line) const;
    std::uint64_t knownWidestColumns() const;
    NerimTextPosition clampedPosition(QPoint point) const;
    NerimTextPosition lineEnd(std::size_t line) const;
    void selectWordAt(NerimTextPosition position);
    void selectLineAt(std::size_t line);
    void extendSelection(NerimTextPosition caret);
    void publishPrimary() const;
    void autoScroll();
    int visibleRows() const;

    asio::any_io_executor mainExecutor_;
    std::shared_ptr<BlockingPool> pool_;
    std::shared_ptr<NerimRemoteTextState> state_;
    std::optional<NerimRemoteTextDocument> document_;
    NerimSyntaxLanguage language_ = NerimSyntaxLanguage::plainText;
    std::shared_ptr<const code_view::DocumentColumns> columns_;
    // The widest line seen while the pass runs, so that what was painted can be scrolled to.
    std::uint64_t seenColumns_ = 0;
    // Tells a pool pass whether this view and its document are still the ones it measured.
    std::shared_ptr<const NerimRemoteTextLines> measuring_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    QFont font_;
    double advance_ = 7.5;
    int rowHeight_ = minimumRowHeight;
    int ascent_ = 12;

    std::optional<NerimTextPosition> anchor_;
    NerimTextPosition caret_;
    bool dragging_ = false;
    QPoint dragPoint_;
    QTimer autoScrollTimer_;
    QElapsedTimer lastDoubleClick_;
    QPoint doubleClickPoint_;

    std::size_t reportedTop_ = 0;
    std::function<void(std::size_t)> topLineChanged_;
};

} // namespace nerim
