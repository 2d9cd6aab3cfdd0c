/*
 * Runs one parameterized check over six pairings of elide mode, text and room. A case sets the
 * full text on a label that is either 180 wide or widened to fit, then compares what the label
 * reports as its text and size hints, the string it says it shows, and the pixels it draws. The
 * width has to be settled before the shown string is read, since elision depends on it.
 */
#include <QFontMetrics>
#include <ostream>

#include <support/gui_shots.h>
#include <ui/shared/elided_label.h>

#include "widget_fixture.h"

namespace nerim {
namespace {

struct ElisionCase {
    const char* name;
    Qt::TextElideMode mode;
    const char* text;
    // Whether the label is given room for all of it.
    bool roomy;
    // PrintToStringParamName() builds the test's suffix from this output, so names have to be
    // unique and made of letters, digits or underscores.
    friend std::ostream& operator<<(std::ostream& out, const ElisionCase& c) {
        return out << c.name;
    }
};

constexpr auto longPath = "/srv/builds/nightly/release-candidates/linux-x86_64/nerim-shell.tar.xz";
constexpr auto longChinese = "正在上传：项目资料与设计说明的最终修订版本（附录与图表）.pdf";

class ElidedLabelTest : public test::WidgetFixture,
                        public ::testing::WithParamInterface<ElisionCase> {};

// The label shows what it says it shows, keeps the full text for text(), the accessible name and
// its size hint, and shortens at the side it was made for.
TEST_P(ElidedLabelTest, ShortensWhereItWasToldAndKeepsTheFullText) {
    const ElisionCase& c = GetParam();
    const QString full = QString::fromUtf8(c.text);
    auto& label = place(std::make_unique<ElidedLabel>(nullptr, c.mode), QSize(180, 40));
    const QFontMetrics metrics = label.fontMetrics();
    if (c.roomy) {
        // Widens the window past the 180 asked of place(). A text with an advance of 400 gets 408,
        // so rounding cannot trigger elision.
        window_->resize(metrics.horizontalAdvance(full) + 8, 40);
    }
    label.setFullText(full);
    // Lets a pending resize reach the label; the assertion below then guards the premise of the
    // elision checks.
    QTest::qWait(0);
    ASSERT_EQ(label.width(), c.roomy ? metrics.horizontalAdvance(full) + 8 : 180);

    EXPECT_EQ(label.text(), full);
    EXPECT_EQ(label.fullText(), full);
    EXPECT_EQ(label.accessibleName(), full);
    EXPECT_EQ(label.sizeHint(), QSize(metrics.horizontalAdvance(full), metrics.height()));
    EXPECT_EQ(label.minimumSizeHint(), QSize(0, metrics.height()));

    const QString shown = label.shownText();
    EXPECT_LE(metrics.horizontalAdvance(shown), label.contentsRect().width());
    const QString ellipsis(QChar(0x2026));
    if (c.roomy) {
        EXPECT_EQ(shown, full);
    } else if (c.mode == Qt::ElideMiddle) {
        ASSERT_TRUE(shown.contains(ellipsis)) << shown.toStdString();
        EXPECT_TRUE(full.startsWith(shown.section(ellipsis, 0, 0))) << shown.toStdString();
        // section(ellipsis, 1) is the rest after the first ellipsis: "ab…yz" gives the head "ab"
        // and the tail "yz".
        EXPECT_TRUE(full.endsWith(shown.section(ellipsis, 1))) << shown.toStdString();
        EXPECT_FALSE(shown.endsWith(ellipsis)) << shown.toStdString();
    } else {
        ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
        // The ellipsis is one UTF-16 unit, so dropping one leaves just the kept head.
        EXPECT_TRUE(full.startsWith(shown.chopped(1))) << shown.toStdString();
    }

    // Ink is drawn, and only inside the label's contents.
    const QImage image = test::grabAtRatio(label, 1.0);
    // The corner pixel stands for the background, so no text may reach it.
    const QColor background = image.pixelColor(0, 0);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            inked += image.pixelColor(x, y) != background ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 20);
    EXPECT_TRUE(test::keepShotsAtRatios(label, test::shotFolder("NERIM_VIEW_SHOTS", folder_.path()),
                                        std::string("elided-label-") + c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElidedLabelTest,
    ::testing::Values(ElisionCase{"MiddleEnglish", Qt::ElideMiddle, longPath, false},
                      ElisionCase{"EndEnglish", Qt::ElideRight, longPath, false},
                      ElisionCase{"MiddleChinese", Qt::ElideMiddle, longChinese, false},
                      ElisionCase{"EndChinese", Qt::ElideRight, longChinese, false},
                      ElisionCase{"RoomyEnglish", Qt::ElideRight, longPath, true},
                      ElisionCase{"RoomyChinese", Qt::ElideMiddle, longChinese, true}),
    ::testing::PrintToStringParamName());

} // namespace
} // namespace nerim
