#pragma once

#include <QListView>
#include <QPersistentModelIndex>

namespace nerim {

// One column of rows of one height over a flat model, scrolled by the pixel. A row's place is
// its index times the height, so an insertion or removal costs only the scroll range: QListView
// lays every row out again on each one, which at 20,000 rows is most of a publication. A list
// view still (assistive technologies read it as one), its own layout is never run: every
// function that would read it is replaced. Keys, clicks, selection and hover behave as in a
// list view. Owning thread: the GUI thread.
class NerimUniformListView : public QListView {
public:
    explicit NerimUniformListView(int rowHeight, QWidget* parent = nullptr);

    int rowHeight() const { return rowHeight_; }

    void setModel(QAbstractItemModel* model) override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void reset() override;
    void doItemsLayout() override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    int rowCount() const;
    // The row at `y` in the viewport, unclamped: negative above the first row.
    int rowAt(int y) const;
    QModelIndex indexOfRow(int row) const;
    void rowsChanged();

    int rowHeight_;
    QPersistentModelIndex hovered_;
    QMetaObject::Connection removed_;
};

} // namespace nerim
