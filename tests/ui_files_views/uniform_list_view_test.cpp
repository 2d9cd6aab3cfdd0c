// The list of uniform rows the file tree scrolls, in a real window over a real Qt list model:
// where rows are, the keys that move the current row, clicks, hover and the scroll range as
// rows come and go.
#include <QAccessible>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTest>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include <support/test_application.h>
#include <support/test_window.h>

#include "../../ui/files/views/src/nerim_uniform_list_view.h"

namespace nerim::test {
namespace {

constexpr int rowHeight = 22;

// Keeps the state each row was last painted with; paints nothing.
class PaintedStates : public QStyledItemDelegate {
public:
    void paint(QPainter*, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        states_[index.row()] = option.state;
        rects_[index.row()] = option.rect;
    }
    std::map<int, QStyle::State>& states() const { return states_; }
    std::map<int, QRect>& rects() const { return rects_; }

private:
    mutable std::map<int, QStyle::State> states_;
    mutable std::map<int, QRect> rects_;
};

class UniformListView : public ::testing::Test {
protected:
    void SetUp() override {
        application_ = std::make_unique<TestApplication>("ui_files_views_tests");
        window_ = makeTestWindow();
        auto view = std::make_unique<NerimUniformListView>(rowHeight);
        view->setModel(&model_);
        view->setItemDelegate(&delegate_);
        view->setFrameShape(QFrame::NoFrame);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setMouseTracking(true);
        // 10 whole rows in view.
        view_ = &placeInWindow(*window_, std::move(view), QSize(200, 10 * rowHeight));
    }
    void TearDown() override {
        window_.reset();
        application_.reset();
    }

    void fill(int count) {
        QStringList names;
        for (int row = 0; row < count; ++row) {
            names << QStringLiteral("row %1").arg(row);
        }
        model_.setStringList(names);
        QCoreApplication::processEvents(); // the scroll bar shows on the next turn
    }
    QModelIndex at(int row) const { return model_.index(row, 0); }
    QScrollBar& bar() const { return *view_->verticalScrollBar(); }
    int shownRows() const { return view_->viewport()->height() / rowHeight; }
    // Paints the viewport now and gives the states its rows were painted with.
    std::map<int, QStyle::State>& paint() {
        delegate_.states().clear();
        delegate_.rects().clear();
        view_->viewport()->repaint();
        return delegate_.states();
    }

    std::unique_ptr<TestApplication> application_;
    QStringListModel model_;
    PaintedStates delegate_;
    std::unique_ptr<QWidget> window_;
    NerimUniformListView* view_ = nullptr;
};

TEST_F(UniformListView, RowsStandAtTheirIndexTimesTheHeight) {
    fill(100);
    bar().setValue(37);
    const int width = view_->viewport()->width();
    EXPECT_EQ(view_->visualRect(at(0)), QRect(0, -37, width, rowHeight));
    EXPECT_EQ(view_->visualRect(at(50)), QRect(0, 50 * rowHeight - 37, width, rowHeight));
    EXPECT_EQ(view_->visualRect(QModelIndex()), QRect());
    struct PointCase {
        QPoint point;
        int row; // -1: none
    };
    for (const auto& [point, row] : std::vector<PointCase>{
             {{0, 0}, 1},                      // 37 px down: inside row 1
             {{5, 2 * rowHeight - 37 - 1}, 1}, // its last pixel
             {{5, 2 * rowHeight - 37}, 2},     // the next row's first
             {{width - 1, 100}, 6},            // the right edge
             {{width, 100}, -1},               // beside the rows
             {{-1, 100}, -1},                  // left of them
             {{5, 100 * rowHeight - 37}, -1},  // below the last row
         }) {
        SCOPED_TRACE(testing::PrintToString(std::pair(point.x(), point.y())));
        EXPECT_EQ(view_->indexAt(point).row(), row);
    }
    // Only the rows in view are painted, each at its place.
    const auto& painted = paint();
    ASSERT_FALSE(painted.empty());
    EXPECT_EQ(painted.begin()->first, 1);
    EXPECT_EQ(painted.rbegin()->first, (37 + view_->viewport()->height() - 1) / rowHeight);
    for (const auto& [row, rect] : delegate_.rects()) {
        EXPECT_EQ(rect, view_->visualRect(at(row))) << row;
    }
}

TEST_F(UniformListView, KeysMoveTheCurrentRowAndKeepItInView) {
    fill(100);
    struct KeyCase {
        const char* name;
        int from; // -1: no current row
        Qt::Key key;
        int to;
    };
    const int page = 10;
    for (const auto& [name, from, key, to] : std::vector<KeyCase>{
             {"down", 3, Qt::Key_Down, 4},
             {"up", 3, Qt::Key_Up, 2},
             {"up at the first row", 0, Qt::Key_Up, 0},
             {"down at the last row", 99, Qt::Key_Down, 99},
             {"page down", 0, Qt::Key_PageDown, page},
             {"page down near the end", 95, Qt::Key_PageDown, 99},
             {"page up near the start", 4, Qt::Key_PageUp, 0},
             {"end", 5, Qt::Key_End, 99},
             {"home", 60, Qt::Key_Home, 0},
             {"left stays in the column", 7, Qt::Key_Left, 7},
             {"down without a current row", -1, Qt::Key_Down, 0},
         }) {
        SCOPED_TRACE(name);
        ASSERT_EQ(shownRows(), page);
        view_->setFocus();
        view_->setCurrentIndex(from >= 0 ? at(from) : QModelIndex());
        view_->scrollTo(at(std::max(from, 0)));
        QTest::keyClick(view_, key);
        EXPECT_EQ(view_->currentIndex().row(), to);
        EXPECT_TRUE(view_->selectionModel()->isSelected(at(to)));
        const auto rect = view_->visualRect(at(to));
        EXPECT_GE(rect.top(), 0);
        EXPECT_LE(rect.bottom(), view_->viewport()->height() - 1);
    }
}

TEST_F(UniformListView, ClicksSelectAndTheRowUnderThePointerShowsIt) {
    fill(5);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    view_->setFocus();
    QSignalSpy clicked(view_, &QAbstractItemView::clicked);
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, view_->visualRect(at(2)).center());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).value<QModelIndex>().row(), 2);
    EXPECT_EQ(view_->currentIndex().row(), 2);
    EXPECT_TRUE(view_->selectionModel()->isSelected(at(2)));
    auto& painted = paint();
    EXPECT_TRUE(painted.at(2) & QStyle::State_Selected);
    EXPECT_TRUE(painted.at(2) & QStyle::State_HasFocus);
    EXPECT_FALSE(painted.at(1) & QStyle::State_Selected);

    // The pointer moves through the display server: its events come a few turns later.
    QTest::mouseMove(view_->viewport(), view_->visualRect(at(3)).center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return bool(paint()[3] & QStyle::State_MouseOver); }));
    painted = paint();
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(bool(painted.at(row) & QStyle::State_MouseOver), row == 3) << row;
    }

    // Below the last row: nothing is clicked and the selection goes.
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, QPoint(10, 6 * rowHeight));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_FALSE(view_->selectionModel()->hasSelection());
}

TEST_F(UniformListView, TheScrollRangeFollowsRowsAtOnce) {
    const int height = view_->viewport()->height();
    fill(3);
    EXPECT_EQ(bar().maximum(), 0);
    // Within the same turn as the change: a caller keeping its top row moves the bar next.
    model_.insertRows(0, 500);
    EXPECT_EQ(bar().maximum(), 503 * rowHeight - height);
    bar().setValue(bar().maximum());
    model_.removeRows(0, 400);
    EXPECT_EQ(bar().maximum(), 103 * rowHeight - height);
    EXPECT_EQ(bar().value(), bar().maximum());
    EXPECT_EQ(bar().singleStep(), rowHeight);
    EXPECT_EQ(bar().pageStep(), height);
    model_.setStringList({});
    EXPECT_EQ(bar().maximum(), 0);
    EXPECT_FALSE(view_->indexAt(QPoint(5, 5)).isValid());
}

TEST_F(UniformListView, AssistiveTechnologiesReadAListOfItsRows) {
    fill(30);
    auto* list = QAccessible::queryAccessibleInterface(view_);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_NE(list->tableInterface(), nullptr);
    EXPECT_EQ(list->tableInterface()->rowCount(), 30);
    auto* cell = list->tableInterface()->cellAt(4, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("row 4"));
    const auto rect = view_->visualRect(at(4));
    EXPECT_EQ(cell->rect(), QRect(view_->viewport()->mapToGlobal(rect.topLeft()), rect.size()));
}

} // namespace
} // namespace nerim::test
