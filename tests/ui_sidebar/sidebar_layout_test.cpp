// The column's arrangement: width limits, the top strip, the header and the list under it.
#include <ui/shared/nerim_bar_button.h>

#include "sidebar_fixture.h"

namespace nerim {
namespace {

using test::profile;

class SidebarLayoutTest : public test::SidebarFixture {};

TEST_F(SidebarLayoutTest, HeaderStripsAndRowsSitWhereTheColumnPutsThem) {
    auto& sidebar = makeSidebar({270, 600});
    auto first = profile("alpha");
    auto second = profile("beta");
    sidebar.setContent(content({row(first), row(second)}));
    QApplication::processEvents();

    EXPECT_EQ(sidebar.QWidget::minimumWidth(), 230);
    EXPECT_EQ(sidebar.QWidget::maximumWidth(), 340);
    EXPECT_EQ(sidebar.sizeHint().width(), 270);

    // The 36-pixel strip, then the header padded 16 at the sides and 14 at the top.
    EXPECT_EQ(sidebar.header().y(), 36);
    QWidget* badge = sidebar.header().childAt(16 + 16, 14 + 16);
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->geometry(), QRect(16, 14, 32, 32));
    auto settings = sidebar.settingsButton().geometry();
    EXPECT_EQ(sidebar.header().width() - settings.right() - 1, 16);
    EXPECT_EQ(settings.left() - sidebar.keyButton().geometry().right() - 1, 10);

    // The list starts 10 pixels under the header; rows take the list's width and 44 pixels.
    auto* local = &sidebar.localShellRow();
    auto localTop = local->mapTo(&sidebar, QPoint()).y();
    EXPECT_GT(localTop, sidebar.header().geometry().bottom() + 10);
    std::vector<QWidget*> rows{local, &sidebar.serialRow(), sidebar.hostRow(first.id),
                               sidebar.hostRow(second.id)};
    int lastBottom = -1;
    for (auto* r : rows) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->height(), 44);
        EXPECT_EQ(r->width(), 270 - 2 * 10);
        auto top = r->mapTo(&sidebar, QPoint()).y();
        EXPECT_GT(top, lastBottom);
        lastBottom = top + r->height() - 1;
    }
    // "添加 Host" comes after the last host row.
    EXPECT_GT(sidebar.addHostButton().mapTo(&sidebar, QPoint()).y(), lastBottom);
}

TEST_F(SidebarLayoutTest, ManyHostsScrollInsideTheColumn) {
    auto& sidebar = makeSidebar({270, 400});
    std::vector<NerimHostRowValue> hosts;
    hosts.reserve(30);
    for (int i = 0; i < 30; ++i) {
        hosts.push_back(row(profile("host-" + std::to_string(100 + i))));
    }
    sidebar.setContent(content(hosts));
    QApplication::processEvents();
    // The header stays; the window does not grow to fit the list.
    EXPECT_EQ(sidebar.height(), 400);
    EXPECT_EQ(sidebar.header().y(), 36);
    auto* last = sidebar.hostRows().back();
    EXPECT_GT(last->mapTo(&sidebar, QPoint()).y(), sidebar.height());

    // Walking down from the keyboard brings each row into view.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), 10000));
    focusAndWait(sidebar.localShellRow());
    for (int i = 0; i < 31; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    }
    ASSERT_EQ(QApplication::focusWidget(), last);
    auto top = last->mapTo(&sidebar, QPoint()).y();
    EXPECT_GE(top, sidebar.header().geometry().bottom());
    EXPECT_LE(top + last->height(), sidebar.height());
}

} // namespace
} // namespace nerim
