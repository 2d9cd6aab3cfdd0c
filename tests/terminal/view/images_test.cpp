// Inline images laid into the screen: slices, cursor movement, bounds on program sizes, the
// fitted copy and the pixel conversion.
#include <QBuffer>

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
        for (std::int64_t row = 0; row < screen.lineCount(); ++row) {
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
    const auto& first = view.emulator().screen().line(0).line.images();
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
        view.emulator().screen().line(view.emulator().buffer().yBase()).line.images();
    (void)images;
    // Width bounded at 16,384 device pixels.
    const ScreenReader screen = view.emulator().screen();
    for (std::int64_t row = 0; row < screen.lineCount(); ++row) {
        if (const auto& list = screen.line(row).line.images()) {
            for (const auto& image : *list) {
                EXPECT_LE(image->pixelWidth(), 16'384);
            }
        }
    }
    // The whole screen scrolled: everything is dirty.
    EXPECT_EQ(view.emulator().dirtyRange()->first, 0);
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
