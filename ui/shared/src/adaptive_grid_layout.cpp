/*
 * Arranges its items in a grid of equal columns, as many as fit the width at the minimum column
 * width, and makes each row as tall as its tallest item needs. One routine, place, does all the
 * arithmetic: heightForWidth runs it as a dry run and setGeometry runs it to move the items, so
 * the promised height and the real arrangement can't drift apart.
 */
#include <QWidget>
#include <algorithm>

#include <ui/shared/adaptive_grid_layout.h>

namespace nerim {

AdaptiveGridLayout::AdaptiveGridLayout(int minimumColumnWidth, int rowHeight, int spacing,
                                       QWidget* parent)
    : QLayout(parent), minimumColumnWidth_(minimumColumnWidth), rowHeight_(rowHeight),
      spacing_(spacing) {
    // place uses the whole rectangle and reads no margins, so they are set to zero here.
    setContentsMargins(0, 0, 0, 0);
}

int AdaptiveGridLayout::columnsFor(int width) const {
    // n columns need n minimum widths and n - 1 gaps, hence the spacing added to the width. With a
    // minimum of 200 and a gap of 10, 620 gives 630 / 210 = 3 columns and 619 gives 2.
    return std::max(1, (width + spacing_) / (minimumColumnWidth_ + spacing_));
}

void AdaptiveGridLayout::addItem(QLayoutItem* item) {
    items_.emplace_back(item);
    invalidate();
}

QLayoutItem* AdaptiveGridLayout::itemAt(int index) const {
    // Null past the end is how QLayout's callers know to stop iterating.
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

QLayoutItem* AdaptiveGridLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    auto taken = std::move(items_[static_cast<std::size_t>(index)]);
    items_.erase(items_.begin() + index);
    invalidate();
    // The caller owns what it takes, as QLayout's contract says.
    return taken.release();
}

QSize AdaptiveGridLayout::sizeHint() const {
    const int width = minimumColumnWidth_ * 2 + spacing_;
    return {width, heightForWidth(width)};
}

QSize AdaptiveGridLayout::minimumSize() const {
    // The height follows the width (heightForWidth); one row is the least.
    return {minimumColumnWidth_, count() > 0 ? rowHeight_ : 0};
}

int AdaptiveGridLayout::heightForWidth(int width) const {
    return place(QRect(0, 0, width, 0), false);
}

void AdaptiveGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int AdaptiveGridLayout::place(const QRect& rect, bool apply) const {
    QList<QLayoutItem*> shown;
    for (const auto& item : items_) {
        // Hidden widgets count as empty, so they leave no hole and the later items move up.
        if (!item->isEmpty()) {
            shown.append(item.get());
        }
    }
    if (shown.isEmpty()) {
        return 0;
    }
    const int columns = columnsFor(rect.width());
    // The division rounds down: at width 640 with three columns and gaps of 10, cells are 206 wide
    // and 2 pixels stay free at the right.
    const int cellWidth = std::max(0, (rect.width() - spacing_ * (columns - 1)) / columns);
    int y = rect.y();
    for (qsizetype start = 0; start < shown.size(); start += columns) {
        int rowHeight = rowHeight_;
        for (qsizetype i = start; i < std::min(shown.size(), start + columns); ++i) {
            rowHeight = std::max(rowHeight, shown.at(i)->minimumSize().height());
        }
        for (qsizetype i = start; i < std::min(shown.size(), start + columns); ++i) {
            const int column = static_cast<int>(i - start);
            if (apply) {
                shown.at(i)->setGeometry(
                    QRect(rect.x() + column * (cellWidth + spacing_), y, cellWidth, rowHeight));
            }
        }
        y += rowHeight + spacing_;
    }
    // Takes off the gap added after the last row: two rows of 100 with a gap of 10 end at 220 and
    // give 210.
    return y - spacing_ - rect.y();
}

} // namespace nerim
