/*
 * Checks that symbols are drawn in the requested colour, size and pixel ratio, that repeated
 * requests share one cached image, and that the whole set still looks as recorded. The pixel tests
 * read the rendered images directly, while the last test paints all symbols on one sheet and
 * compares it with a golden image. The fixture empties Qt's icon theme settings first, so the
 * machine's theme does not decide the result.
 */
#include <QIcon>
#include <QImage>
#include <QPainter>

#include <support/gui_golden.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_symbol.h>

#include "app_fixture.h"

namespace nerim {
namespace {

using test::AppFixture;

class SymbolTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(QString());
    }
};

TEST_F(SymbolTest, EverySymbolComesFromItsDrawingTintedExactly) {
    NerimSymbols symbols;
    const QColor colour = NerimPalette::live();
    for (const auto& symbol : nerimSymbolNames()) {
        for (qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(symbol.name) + " at " + std::to_string(ratio));
            auto pixmap = symbols.pixmap(symbol.name, colour, 16, ratio);
            ASSERT_FALSE(pixmap.isNull());
            EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
            // ARGB32 holds colour that is not multiplied by alpha. In a premultiplied image a
            // half-transparent edge pixel would look darker than the tint and could not be
            // compared with it.
            auto image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(image.size(), QSize(16, 16) * ratio);
            int opaque = 0;
            int wrong = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    QRgb pixel = image.pixel(x, y);
                    if (qAlpha(pixel) == 255) {
                        ++opaque;
                        // The mask drops the alpha byte; a fully opaque pixel must match the tint
                        // exactly.
                        wrong += (pixel & 0xFFFFFF) != (colour.rgb() & 0xFFFFFF);
                    } else if (qAlpha(pixel) >= 128) {
                        // Dividing the alpha back out rounds. At alpha 128 one stored step is
                        // about 255 / 128, or 2 steps of colour, hence the tolerance. Fainter
                        // pixels are not judged, as the error grows: at alpha 10 a step is about
                        // 25.
                        wrong += std::abs(qRed(pixel) - colour.red()) > 2 ||
                                 std::abs(qGreen(pixel) - colour.green()) > 2 ||
                                 std::abs(qBlue(pixel) - colour.blue()) > 2;
                    }
                }
            }
            // Without this an empty image would pass, since it has no wrong pixels either.
            EXPECT_GT(opaque, 0) << "nothing drawn";
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(SymbolTest, ImagesAreCachedByNameColourSizeAndRatio) {
    NerimSymbols symbols;
    auto first = symbols.pixmap("folder", NerimPalette::accent(), 16, 2.0);
    // Equal cache keys mean that both pixmaps share the same data, not just that they look alike.
    // The checks after this one change the colour, the ratio and the size one at a time, and each
    // must lead to another image.
    EXPECT_EQ(symbols.pixmap("folder", NerimPalette::accent(), 16, 2.0).cacheKey(),
              first.cacheKey());
    EXPECT_NE(symbols.pixmap("folder", NerimPalette::pending(), 16, 2.0).cacheKey(),
              first.cacheKey());
    EXPECT_NE(symbols.pixmap("folder", NerimPalette::accent(), 16, 1.0).cacheKey(),
              first.cacheKey());
    EXPECT_NE(symbols.pixmap("folder", NerimPalette::accent(), 20, 2.0).cacheKey(),
              first.cacheKey());
    // An unknown name gives a null pixmap rather than an error.
    EXPECT_TRUE(symbols.pixmap("no.such.symbol", NerimPalette::accent(), 16, 1.0).isNull());
    EXPECT_EQ(symbols.icon("xmark", NerimPalette::accent(), 16).availableSizes().size(), 2);
}

TEST_F(SymbolTest, ApplicationIconFallsBackToItsDrawing) {
    auto icon = nerimApplicationIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(64).isNull());
}

} // namespace
} // namespace nerim

namespace nerim {
namespace {

// Every drawing at 24 logical pixels and ratio 2, in rows of ten, in the palette's colours.
TEST_F(SymbolTest, GoldenSheetOfEveryDrawing) {
    NerimSymbols symbols(NerimSymbolSource::bundledOnly);
    const QColor colours[] = {NerimPalette::accent(), NerimPalette::live(), NerimPalette::pending(),
                              QColor(232, 235, 242)};
    const int cell = 32;
    auto names = nerimSymbolNames();
    // Rounds up to whole rows: 10 names need (10 + 9) / 10 = 1 row, 11 names need 2.
    int rows = static_cast<int>((names.size() + 9) / 10);
    // The image is made in device pixels, 10 * 32 * 2 = 640 wide. Once the ratio is set to 2, the
    // painter works in logical pixels, so the positions below are not doubled.
    QImage sheet(QSize(10 * cell, rows * cell) * 2, QImage::Format_ARGB32);
    sheet.setDevicePixelRatio(2);
    sheet.fill(NerimPalette::windowBackground());
    QPainter painter(&sheet);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A 24 pixel drawing in a 32 pixel cell leaves a margin of 4 on each side. Symbol 13, for
        // example, lands in column 3 of row 1, at x = 100 and y = 36, in colour 13 % 4 = 1.
        int x = static_cast<int>(i % 10) * cell + 4;
        int y = static_cast<int>(i / 10) * cell + 4;
        painter.drawPixmap(x, y, symbols.pixmap(names[i].name, colours[i % 4], 24, 2.0));
    }
    // Painting has to be finished before the sheet is read for the comparison.
    painter.end();
    EXPECT_TRUE(test::matchesGolden(sheet, "symbols_2x", {.channel = 8, .differingShare = 0.0}));
}

} // namespace
} // namespace nerim
