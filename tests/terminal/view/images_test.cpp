// Inline images laid into the screen: slices, cursor movement, bounds on program sizes and on
// the pixels placed, the fitted copy and the pixel conversion.
#include <QBuffer>
#include <cmath>

#include <sys/resource.h>

#include "view_fixture.h"

namespace brisel::testing {
namespace {

using namespace std::chrono_literals;

class Images : public ViewFixture {
protected:
    static QImage solid(int width, int height) {
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        return image;
    }
    static QByteArray encodedPng(int width, int height) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        solid(width, height).save(&buffer, "PNG");
        return png;
    }
    int slicesOnScreen() const {
        int count = 0;
        const ScreenReader screen = view_->emulator().screen();
        for (BufferRow row(0); row.value() < screen.lineCount(); ++row) {
            if (const auto& images = screen.line(row).line.images()) {
                count += static_cast<int>(images->size());
            }
        }
        return count;
    }
};

TEST_F(Images, AnImageTwoAndAHalfCellsHighMakesThreeSlices) {
    TerminalView& view = makeView({640, 400});
    const double cell = view.cellDimension()->height;
    feed("ab");
    view.insertImage(solid(40, 40), {ImageSizeRequest::Unit::pixels, 40},
                     {ImageSizeRequest::Unit::pixels, static_cast<std::int64_t>(2.5 * cell)},
                     false);
    EXPECT_EQ(slicesOnScreen(), 3);
    EXPECT_EQ(view.emulator().buffer().y(), 3);
    EXPECT_EQ(view.emulator().buffer().x(), 2);
    const auto& first = view.emulator().screen().line(BufferRow(0)).line.images();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)[0]->col(), 2);
    EXPECT_EQ((*first)[0]->pixelHeight(), static_cast<int>(cell));
}

TEST_F(Images, AHugeRequestIsBoundedByTheLinesTheBufferHolds) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.scrollback = 100;
    TerminalView& view = makeView({640, 400}, 13, options);
    view.insertImage(solid(20, 20), {ImageSizeRequest::Unit::cells, 100'000},
                     {ImageSizeRequest::Unit::cells, 100'000}, true);
    EXPECT_LE(slicesOnScreen(), view.emulator().rows() + 100);
    const auto& images =
        view.emulator().screen().line(view.emulator().screen().screenTopRow()).line.images();
    (void)images;
    // Width bounded at 16,384 device pixels.
    const ScreenReader screen = view.emulator().screen();
    for (BufferRow row(0); row.value() < screen.lineCount(); ++row) {
        if (const auto& list = screen.line(row).line.images()) {
            for (const auto& image : *list) {
                EXPECT_LE(image->pixelWidth(), 16'384);
            }
        }
    }
    // The whole screen scrolled: everything is dirty.
    EXPECT_EQ(view.emulator().dirtyRange()->first, 0);
}

// 40 bytes from a program ask for a 1x1 image over 5,000 x 5,000 cells: the slices share the
// one pixel and scale it when drawn, so the request costs slices, not pixels.
TEST_F(Images, AHugePlacementOfASmallImageKeepsOnlyItsPixels) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.scrollback = 10'000;
    TerminalView& view = makeView({640, 400}, 13, options);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    view.insertImage(solid(1, 1), {ImageSizeRequest::Unit::cells, 5'000},
                     {ImageSizeRequest::Unit::cells, 5'000}, false);
    // Drawn as a scaled copy was: red over the image's cells.
    timing_->advance(20ms);
    const QImage shown = view.grab().toImage();
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));
    view.insertImage(solid(1, 1), {ImageSizeRequest::Unit::cells, 5'000},
                     {ImageSizeRequest::Unit::cells, 5'000}, true);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_GT(slicesOnScreen(), 5'000);
    EXPECT_LE(view.placedImageBytes(), 8);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L * 1024);
}

// An image drawn again where it stands replaces the copy it covers, as a program animating
// in place does; the pixels stay those of one image.
TEST_F(Images, RedrawingAnImageInPlaceKeepsOneCopy) {
    TerminalView& view = makeView({640, 400});
    for (int frame = 0; frame < 200; ++frame) {
        feed("\x1b[H");
        view.insertImage(solid(80, 45), {}, {}, true);
    }
    const double cell = view.cellDimension()->height;
    EXPECT_EQ(slicesOnScreen(), static_cast<int>(std::ceil(45 / cell)));
    EXPECT_EQ(view.placedImageBytes(), 80 * 45 * 4);
}

TEST(PlacedPictures, TheOldestGiveWayWithinTheBudget) {
    const auto picture = [](int side) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::blue);
        return image;
    };
    PlacedPictures pictures(1'000);           // bytes
    auto first = pictures.place(picture(10)); // 400 bytes each
    auto second = pictures.place(picture(10));
    EXPECT_EQ(pictures.bytes(), 800);
    auto third = pictures.place(picture(10));
    ASSERT_TRUE(first && second && third);
    EXPECT_TRUE(first->image().isNull()); // evicted: its slices draw nothing
    EXPECT_FALSE(second->image().isNull());
    EXPECT_EQ(pictures.bytes(), 800);
    second.reset(); // its lines went
    EXPECT_EQ(pictures.bytes(), 400);
    EXPECT_EQ(pictures.place(picture(16)), nullptr); // 1,024 bytes: larger than the budget
    EXPECT_FALSE(third->image().isNull());
}

TEST_F(Images, NonsenseSizesAreDropped) {
    TerminalView& view = makeView({640, 400});
    view.insertImage(solid(20, 20), {ImageSizeRequest::Unit::cells, 0},
                     {ImageSizeRequest::Unit::cells, 3}, false);
    view.insertImage(solid(20, 20), {ImageSizeRequest::Unit::pixels, -5},
                     {ImageSizeRequest::Unit::cells, 3}, false);
    EXPECT_EQ(slicesOnScreen(), 0);
    EXPECT_EQ(view.emulator().buffer().y(), 0);
}

TEST_F(Images, AnEncodedPngFromTheProgramIsDecoded) {
    TerminalView& view = makeView({640, 400});
    const QByteArray png = encodedPng(16, 16);
    const Bytes data(png.begin(), png.end());
    view.makeImageFromData(data, {ImageSizeRequest::Unit::cells, 2},
                           {ImageSizeRequest::Unit::cells, 2}, true);
    EXPECT_EQ(slicesOnScreen(), 2);
    const Bytes garbage{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    view.makeImageFromData(garbage, {}, {}, true);
    EXPECT_EQ(slicesOnScreen(), 2);
}

// The image decoder sizes a text chunk's buffer from its declared length; a few bytes from the
// program must not cost the client a 1.5 GiB allocation.
TEST_F(Images, APngWithAChunkLongerThanItsDataIsDropped) {
    TerminalView& view = makeView({640, 400});
    QByteArray png = encodedPng(4, 4);
    constexpr qsizetype headerEnd = 33; // signature and IHDR
    png.insert(headerEnd, QByteArray("\x60\x60\x60\x62tEXtk\0v", 11));
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    view.makeImageFromData(Bytes(png.begin(), png.end()), {}, {}, true);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(slicesOnScreen(), 0);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024);
}

TEST_F(Images, AspectFitDrawsTheWholeImageCentred) {
    const QImage wide = Images::solid(200, 100);
    const QImage fitted = TerminalView::aspectFitImage(wide, 100, 100);
    ASSERT_EQ(fitted.size(), QSize(100, 100));
    EXPECT_EQ(fitted.pixelColor(50, 10).alpha(), 0); // above the image
    EXPECT_EQ(fitted.pixelColor(50, 50), QColor(Qt::red));
    EXPECT_EQ(fitted.pixelColor(1, 50), QColor(Qt::red)); // the whole width: not cropped
    EXPECT_EQ(fitted.pixelColor(50, 90).alpha(), 0);
    const QImage tall = TerminalView::aspectFitImage(Images::solid(50, 200), 100, 100);
    EXPECT_EQ(tall.pixelColor(50, 1), QColor(Qt::red));
    EXPECT_EQ(tall.pixelColor(10, 50).alpha(), 0);
}

TEST_F(Images, PixelsArePremultipliedRgbaAndShortDataIsRefused) {
    const Bytes pixels{255, 0, 0, 255, 0, 0, 128, 128};
    const QImage image = TerminalView::makeImage(pixels, 2, 1);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(1, 0).alpha(), 128);
    EXPECT_EQ(image.pixelColor(1, 0).blue(), 255);
    EXPECT_TRUE(TerminalView::makeImage(pixels, 3, 1).isNull());
}

} // namespace
} // namespace brisel::testing
