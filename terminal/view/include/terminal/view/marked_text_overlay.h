#pragma once
// The input method's uncommitted (marked) text, drawn over the terminal at the caret: a child
// of the view that lays the text out with QTextLayout in the view's font, one cell height per
// line, the first line starting at the caret's column and further lines running across the
// full width below it. Only the lines that hold text get the background.
//
// Thread: the GUI thread.
#include <QColor>
#include <QFont>
#include <QList>
#include <QRect>
#include <QString>
#include <QTextLayout>
#include <QWidget>

namespace brisel {

/// Marked text as an input method sends it: the text, its formats (underlines, highlighted
/// clause) and the input method's cursor.
struct MarkedText {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    int cursor = 0;
    bool cursorVisible = true;
    /// The selection inside the text as (start, length); (cursor, 0) without one.
    int selectionStart = 0;
    int selectionLength = 0;
};

/// What the overlay needs of the view to place and colour itself.
struct MarkedTextPlacement {
    QRect caret;
    double cellWidth = 0;
    double cellHeight = 0;
    int viewWidth = 0;
    QFont font;
    QColor foreground;
    QColor background;
};

class MarkedTextOverlay : public QWidget {
public:
    explicit MarkedTextOverlay(QWidget* parent);

    /// Lays the text out for the placement and moves the overlay there.
    void show(const MarkedText& text, const MarkedTextPlacement& placement);
    const QColor& overlayBackgroundColor() const { return background_; }
    const QColor& textColor() const { return foreground_; }
    /// The laid-out lines in overlay coordinates.
    QList<QRectF> lineRects() const;

    static constexpr int margin = 4;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTextLayout layout_;
    MarkedText text_;
    QColor background_;
    QColor foreground_;
    double lineHeight_ = 0;
};

} // namespace brisel
