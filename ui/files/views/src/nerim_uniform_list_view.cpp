/*
 * A list view for rows of one fixed height, which works out positions by arithmetic instead of
 * keeping a layout. A row's place is its number times the row height, less the scroll bar's value
 * in pixels; hit testing, scrolling, selection and painting all build on that. Changes to the rows
 * or the viewport's size lead to updateGeometries(), which sets the scroll range that the other
 * methods rely on. Painting visits only the rows that cross the exposed area. Only column 0 of the
 * root's direct children is shown.
 */
#include "nerim_uniform_list_view.h"

#include <QHoverEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace nerim {

// The height is kept at 1 or more because rowAt() and moveCursor() divide by it.
NerimUniformListView::NerimUniformListView(int rowHeight, QWidget* parent)
    : QListView(parent), rowHeight_(std::max(1, rowHeight)) {
    setUniformItemSizes(true);
    // Per-pixel mode fits the arithmetic here, which takes the scroll bar's value as pixels, not
    // rows.
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollMode(ScrollPerPixel);
    // Makes the viewport receive the hover events that viewportEvent() reads.
    viewport()->setAttribute(Qt::WA_Hover);
}

void NerimUniformListView::setModel(QAbstractItemModel* model) {
    // Dropped first, so removals in the previous model no longer reach this view. On the first
    // call the connection is empty and this does nothing.
    disconnect(removed_);
    QListView::setModel(model);
    if (model) {
        // No handler to override runs after a removal: the range shrinks on the signal.
        removed_ = connect(model, &QAbstractItemModel::rowsRemoved, this,
                           [this](const QModelIndex& parent) {
                               if (parent == rootIndex()) {
                                   rowsChanged();
                               }
                           });
    }
    // Also needed for a null model, which counts as zero rows and so empties the scroll range.
    updateGeometries();
}

// The list view's own versions of these lay its rows out or read that layout: each goes past
// it to the item view's.
// NOLINTBEGIN(bugprone-parent-virtual-call)
void NerimUniformListView::reset() {
    QAbstractItemView::reset();
    // The remembered row belonged to the old contents, so no row is drawn as hovered until the
    // next hover event.
    hovered_ = QPersistentModelIndex();
    updateGeometries();
}

void NerimUniformListView::doItemsLayout() {
    QAbstractItemView::doItemsLayout();
}

void NerimUniformListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

void NerimUniformListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                       const QList<int>& roles) {
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void NerimUniformListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
}

void NerimUniformListView::selectionChanged(const QItemSelection& selected,
                                            const QItemSelection& deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);
}

void NerimUniformListView::resizeEvent(QResizeEvent* event) {
    // The item view's handler calls updateGeometries(), so the range and page step follow the new
    // height.
    QAbstractItemView::resizeEvent(event);
}
// NOLINTEND(bugprone-parent-virtual-call)

int NerimUniformListView::rowCount() const {
    return model() ? model()->rowCount(rootIndex()) : 0;
}

// Maps a viewport y to a row number without checking that the row exists; callers bound the
// result. With rows 20 high and no scrolling, y 45 gives row 2, -1 and -20 give row -1, and -21
// gives row -2. Plain division would put -1 in row 0.
int NerimUniformListView::rowAt(int y) const {
    const int content = y + verticalOffset();
    // Floor division: the pixel just above the first row belongs to row -1.
    return content >= 0 ? content / rowHeight_ : -1 - (-content - 1) / rowHeight_;
}

// Turns a row outside the list into an invalid index, so results of rowAt() can be passed in
// unchecked. Without a model the count is 0 and no row passes.
QModelIndex NerimUniformListView::indexOfRow(int row) const {
    return row >= 0 && row < rowCount() ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

// The rectangle is in viewport coordinates and may lie outside the viewport. With rows 20 high and
// an offset of 30, row 5 starts at 100 - 30 = 70.
QRect NerimUniformListView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.parent() != rootIndex() || index.column() != 0) {
        return {};
    }
    return {0, index.row() * rowHeight_ - verticalOffset(), viewport()->width(), rowHeight_};
}

QModelIndex NerimUniformListView::indexAt(const QPoint& point) const {
    if (point.x() < 0 || point.x() >= viewport()->width()) {
        return {};
    }
    return indexOfRow(rowAt(point.y()));
}

// Targets may fall outside the scroll range, as the scroll bar clamps what it is given: centring
// row 0 asks for a negative value and gets 0.
void NerimUniformListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.parent() != rootIndex()) {
        return;
    }
    const int top = index.row() * rowHeight_;
    const int height = viewport()->height();
    auto* bar = verticalScrollBar();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(top);
        break;
    case PositionAtBottom:
        bar->setValue(top + rowHeight_ - height);
        break;
    case PositionAtCenter:
        // With rows 20 high and a viewport of 100, row 10 gives 200 - 40 = 160, which leaves 40
        // pixels above the row and 40 below.
        bar->setValue(top - (height - rowHeight_) / 2);
        break;
    case EnsureVisible:
        // Moves the least distance that helps, and not at all for a row in full view. In a
        // viewport of 100 scrolled to 50, a row spanning 200 to 220 ends below 150, so the value
        // becomes 120.
        if (top < bar->value()) {
            bar->setValue(top);
        } else if (top + rowHeight_ > bar->value() + height) {
            bar->setValue(top + rowHeight_ - height);
        }
        break;
    }
}

QModelIndex NerimUniformListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int count = rowCount();
    if (count == 0) {
        return {};
    }
    const auto current = currentIndex();
    // With no current row, any key action lands on the first row.
    if (!current.isValid()) {
        return indexOfRow(0);
    }
    // Counts whole rows only: a viewport of 95 with rows of 20 pages by 4. The minimum of 1 keeps
    // paging useful when the viewport is lower than a row.
    const int page = std::max(1, viewport()->height() / rowHeight_);
    int row = current.row();
    switch (action) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break; // one column
    }
    // Movement stops at either end and doesn't wrap.
    return indexOfRow(std::clamp(row, 0, count - 1));
}

// Rows are as wide as the viewport, so there is nothing to scroll sideways; updateGeometries()
// sets the horizontal range to match.
int NerimUniformListView::horizontalOffset() const {
    return 0;
}

int NerimUniformListView::verticalOffset() const {
    return verticalScrollBar()->value();
}

// Row positions leave no gaps for hidden rows, so none may count as hidden.
bool NerimUniformListView::isIndexHidden(const QModelIndex&) const {
    return false;
}

void NerimUniformListView::setSelection(const QRect& rect,
                                        QItemSelectionModel::SelectionFlags command) {
    if (!selectionModel()) {
        return;
    }
    // A drag up or to the left gives a rectangle with negative size, which has to be normalised
    // before its edges are compared.
    const auto area = rect.normalized();
    const int first = std::max(0, rowAt(area.top()));
    const int last = std::min(rowCount() - 1, rowAt(area.bottom()));
    // An empty list also ends here, since its last row is -1. Otherwise a row is selected as soon
    // as the rectangle touches it: with rows of 20 and no scrolling, y 15 to 45 takes rows 0 to 2.
    if (first > last || area.right() < 0 || area.left() >= viewport()->width()) {
        // Beside the rows: what the command clears, it clears.
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    selectionModel()->select(QItemSelection(indexOfRow(first), indexOfRow(last)), command);
}

QRegion NerimUniformListView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const auto shown = viewport()->rect();
    for (const auto& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex()) {
            continue;
        }
        // One rectangle covers a whole range of adjoining rows, so the cost depends on the number
        // of ranges, not of rows. It is clipped because only the visible part can need repainting.
        const QRect rows(0, range.top() * rowHeight_ - verticalOffset(), viewport()->width(),
                         (range.bottom() - range.top() + 1) * rowHeight_);
        region += rows.intersected(shown);
    }
    return region;
}

void NerimUniformListView::updateGeometries() {
    const int height = viewport()->height();
    auto* bar = verticalScrollBar();
    bar->setSingleStep(rowHeight_);
    bar->setPageStep(std::max(1, height));
    // The maximum is the offset at which the last row touches the bottom: 100 rows of 20 in a
    // viewport of 300 give 1700. A list that fits gives 0 and can't scroll.
    bar->setRange(0, std::max(0, rowCount() * rowHeight_ - height));
    horizontalScrollBar()->setRange(0, 0);
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): past the list view's layout
    QAbstractItemView::updateGeometries();
}

void NerimUniformListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): past the list view's layout
    QAbstractItemView::rowsInserted(parent, start, end);
    // Rows added under another parent are not shown here and leave the range as it is.
    if (parent == rootIndex()) {
        rowsChanged();
    }
}

void NerimUniformListView::rowsChanged() {
    // At once, not on the next turn: a caller that keeps a row in place moves the scroll bar
    // right after the rows change, within the new range.
    updateGeometries();
    // Rows after the change may have moved even if the scroll value stayed the same, so the whole
    // viewport is repainted.
    viewport()->update();
}

void NerimUniformListView::paintEvent(QPaintEvent* event) {
    if (!model()) {
        return;
    }
    QPainter painter(viewport());
    // As a list view paints: a pixmap on a scaled device is scaled smoothly.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const auto shared = option.state;
    const bool enabled = shared & QStyle::State_Enabled;
    const auto current = currentIndex();
    // Keyboard focus may sit on the view or on its viewport, and either one marks the current row.
    const bool focused = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const auto* selections = selectionModel();
    const auto area = event->rect();
    const int first = std::max(0, rowAt(area.top()));
    // A rectangle's bottom() is its last pixel, not the one after it: an exposed area from 0 to 19
    // with rows of 20 paints row 0 alone.
    const int last = std::min(rowCount() - 1, rowAt(area.bottom()));
    for (int row = first; row <= last; ++row) {
        const auto index = indexOfRow(row);
        option.rect = visualRect(index);
        // One option object serves all the rows, so its state starts afresh each time; otherwise
        // the selected flag of one row would carry over to the next.
        option.state = shared;
        if (selections && selections->isSelected(index)) {
            option.state |= QStyle::State_Selected;
        }
        // Only an enabled view looks at the item's own flag. In a disabled view the rows keep the
        // disabled state they share.
        if (enabled) {
            const bool itemEnabled = model()->flags(index) & Qt::ItemIsEnabled;
            option.state.setFlag(QStyle::State_Enabled, itemEnabled);
            option.palette.setCurrentColorGroup(itemEnabled ? QPalette::Normal
                                                            : QPalette::Disabled);
        }
        option.state.setFlag(QStyle::State_HasFocus, focused && index == current);
        option.state.setFlag(QStyle::State_MouseOver, index == hovered_);
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

// Shifts the pixels already drawn and repaints only the strip that comes into view, which works
// because scrolling moves all rows by the same amount.
void NerimUniformListView::scrollContentsBy(int dx, int dy) {
    viewport()->scroll(dx, dy);
}

bool NerimUniformListView::viewportEvent(QEvent* event) {
    QPersistentModelIndex hovered = hovered_;
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // Beside or below the rows this gives an invalid index, which clears the hover just as
        // leaving does.
        hovered = indexAt(static_cast<QHoverEvent*>(event)->position().toPoint());
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        hovered = QPersistentModelIndex();
        break;
    default:
        break;
    }
    // Only the row left and the row entered are repainted, and moves within one row repaint
    // nothing. Either index may be invalid, and update() then does nothing.
    if (hovered != hovered_) {
        update(hovered_);
        update(hovered);
        hovered_ = hovered;
    }
    return QListView::viewportEvent(event);
}

} // namespace nerim
