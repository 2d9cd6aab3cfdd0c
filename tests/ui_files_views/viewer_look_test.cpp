// How the viewer draws at the device-pixel ratios of the desktop: every row's ink inside its
// row, the numbers right-aligned on one edge, the text on the surface colour. Each state's
// image is also written beside the build's tests for a person to look at.
#include <QDir>
#include <QLabel>
#include <QStackedWidget>
#include <QStyle>
#include <algorithm>
#include <filesystem>

#include <support/case_names.h>

#include "shots.h"
#include "viewer_fixture.h"

namespace nerim::test {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): prints cases by name

struct RatioCase {
    const char* name;
    qreal ratio;
};

class ViewerLook : public ViewerFixture, public ::testing::WithParamInterface<RatioCase> {
protected:
    static bool isInk(const QColor& pixel) {
        const auto surface = NerimPalette::terminalBackdrop();
        return std::abs(pixel.red() - surface.red()) + std::abs(pixel.green() - surface.green()) +
                   std::abs(pixel.blue() - surface.blue()) >
               60;
    }
};

TEST_P(ViewerLook, RowsKeepTheirInkAndNumbersShareTheirRightEdge) {
    std::string text;
    for (int i = 1; i <= 300; ++i) {
        // Descenders, accents and brackets reach the farthest from the baseline.
        text += "gjpqy ÁÉÖ [{|}] let value_" + std::to_string(i) + " = \"string\" // note\n";
    }
    install(text);
    auto& viewer = showViewer(95); // numbers 96 to 1xx: two and three digits
    ASSERT_TRUE(waitFor([&] { return viewer.page() == NerimRemoteTextViewer::Page::code; }));
    auto& code = viewer.codeView();
    const auto ratio = GetParam().ratio;
    const auto image = grabAtRatio(*code.viewport(), ratio);
    keepShot(grabAtRatio(viewer, ratio), shotsFolder(), std::string("code-") + GetParam().name);

    const int rows =
        (code.viewport()->height() - 2 * NerimRemoteCodeView::verticalPadding) / code.rowHeight();
    ASSERT_GT(rows, 5);
    const int textLeft = static_cast<int>(std::ceil(code.columnX(0) * ratio));
    std::vector<int> numberRightEdges;
    for (int row = 0; row < rows; ++row) {
        const auto rect = code.rowRect(95 + static_cast<std::size_t>(row));
        // The row's band in device pixels, and the ink found in it.
        const int top = static_cast<int>(std::floor(rect.top() * ratio));
        const int bottom = static_cast<int>(std::ceil((rect.bottom() + 1) * ratio));
        int inkTop = bottom;
        int inkBottom = top;
        int numberRight = -1;
        for (int y = std::max(0, top - 2); y < std::min(image.height(), bottom + 2); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (!isInk(image.pixelColor(x, y))) {
                    continue;
                }
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
                if (x < textLeft && y >= top && y < bottom) {
                    numberRight = std::max(numberRight, x);
                }
            }
        }
        // Ink of this row never touches the next row's band (or the previous one's).
        EXPECT_GT(inkTop, top) << "row " << row;
        EXPECT_LT(inkBottom, bottom - 1) << "row " << row;
        numberRightEdges.push_back(numberRight);
    }
    const auto [lowest, highest] = std::ranges::minmax(numberRightEdges);
    EXPECT_GT(lowest, 0);
    // Digits end on one edge: "99" and "100" differ only on the left.
    EXPECT_LE(highest - lowest, static_cast<int>(std::ceil(ratio))) << lowest << ".." << highest;
    EXPECT_LT(highest, textLeft - static_cast<int>(NerimRemoteCodeView::numberGap * ratio) + 2);
}

INSTANTIATE_TEST_SUITE_P(Ratios, ViewerLook,
                         ::testing::Values(RatioCase{"Ratio1", 1.0}, RatioCase{"Ratio1_25", 1.25},
                                           RatioCase{"Ratio1_5", 1.5}, RatioCase{"Ratio2", 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerFixture, EveryPageLiesOnTheSurfaceInBothLooks) {
    for (const bool dark : {true, false}) {
        QApplication::setPalette(dark ? nerimDarkPalette()
                                      : QApplication::style()->standardPalette());
        auto& viewer = showViewer();
        for (const qreal ratio : {1.0, 2.0}) {
            const auto image = grabAtRatio(viewer, ratio);
            const auto corner = image.pixelColor(2, 2);
            EXPECT_EQ(corner.rgb(), NerimPalette::terminalBackdrop().rgb()) << dark << ratio;
            keepShot(image, shotsFolder(),
                     (dark ? "preparing-dark-" : "preparing-light-") +
                         std::to_string(static_cast<int>(ratio)));
        }
        delete &viewer;
    }
}

} // namespace
} // namespace nerim::test
