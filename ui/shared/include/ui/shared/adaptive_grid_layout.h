#pragma once

#include <QLayout>
#include <memory>
#include <vector>

namespace nerim {

// A grid of equal cells whose column count follows the width: as many columns of at least
// `minimumColumnWidth` as fit with `spacing` between them, each cell `rowHeight` high (or its
// item's own height when larger), rows `spacing` apart. Owning thread: the GUI thread.
class AdaptiveGridLayout : public QLayout {

public:
    AdaptiveGridLayout(int minimumColumnWidth, int rowHeight, int spacing,
                       QWidget* parent = nullptr);

    int columnsFor(int width) const;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

private:
    int place(const QRect& rect, bool apply) const;

    int minimumColumnWidth_;
    int rowHeight_;
    int spacing_;
    std::vector<std::unique_ptr<QLayoutItem>> items_;
};

} // namespace nerim
