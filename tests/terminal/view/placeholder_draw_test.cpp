// Kitty images shown through Unicode placeholder cells, decoded from the terminal's store and
// drawn by the CPU pass: each cell shows its part of the one fitted image, and straight-alpha
// pixels are premultiplied before drawing.
#include <QByteArray>
#include <cmath>

#include "painter_fixture.h"

namespace brisel::testing {
namespace {

using PlaceholderDrawing = PainterFixture;

std::string placeholder(int row, int col) {
    static const char32_t diacritics[] = {U'\u0305', U'\u030d'};
    const char32_t cell[] = {U'\U0010EEEE', diacritics[row], diacritics[col]};
    return QString::fromUcs4(cell, 3).toStdString();
}

TEST_P(PlaceholderDrawing, EachCellShowsItsQuarterOfTheFittedImage) {
    makePainterView();
    const double s = scale();
    // An image with the placement's proportions: 2 x 2 cells in device pixels.
    const int w = static_cast<int>(std::lround(2 * cellWidth() * s));
    const int h = static_cast<int>(std::lround(2 * cellHeight() * s));
    QByteArray pixels;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2;
            const bool bottom = y >= h / 2;
            // Straight alpha, as the protocol sends it; the last quarter half transparent.
            const unsigned char quarter[4][4] = {
                {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 128}};
            const auto& p = quarter[(bottom ? 2 : 0) + (right ? 1 : 0)];
            pixels.append(reinterpret_cast<const char*>(p), 4);
        }
    }
    const std::string transmit = "\x1b_Gf=32,s=" + std::to_string(w) + ",v=" + std::to_string(h) +
                                 ",a=T,U=1,i=7,c=2,r=2,q=2;" + pixels.toBase64().toStdString() +
                                 "\x1b\\";
    show("\x1b[?25l" + transmit);
    show("\x1b[H\x1b[38;5;7m" + placeholder(0, 0) + placeholder(0, 1) + "\r\n" + placeholder(1, 0) +
         placeholder(1, 1) + "\x1b[0m");
    const QImage image = render();
    const double cw = cellWidth();
    const double ch = cellHeight();
    EXPECT_EQ(at(image, cw / 2, ch / 2), QColor(255, 0, 0));
    EXPECT_EQ(at(image, 1.5 * cw, ch / 2), QColor(0, 255, 0));
    EXPECT_EQ(at(image, cw / 2, 1.5 * ch), QColor(0, 0, 255));
    // Half-transparent white over black is mid grey once premultiplied; the straight bytes
    // taken as premultiplied would show white.
    const QColor half = at(image, 1.5 * cw, 1.5 * ch);
    EXPECT_NEAR(half.red(), 128, 3);
    EXPECT_NEAR(half.green(), 128, 3);
    // Nothing outside the placement's cells.
    EXPECT_EQ(countOther(image, QRectF(2 * cw, 0, 4 * cw, 2 * ch), Qt::black), 0);
    saveShots("placeholder", true);
}

/// A transmission of one opaque colour, w x h pixels, with the given keys.
std::string kittyImage(const std::string& keys, int w, int h, QColor color) {
    QByteArray pixels;
    for (int i = 0; i < w * h; ++i) {
        const char p[4] = {static_cast<char>(color.red()), static_cast<char>(color.green()),
                           static_cast<char>(color.blue()), static_cast<char>(255)};
        pixels.append(p, 4);
    }
    return "\x1b_Gf=32,s=" + std::to_string(w) + ",v=" + std::to_string(h) + ",a=T,q=2," + keys +
           ";" + pixels.toBase64().toStdString() + "\x1b\\";
}

TEST_P(PlaceholderDrawing, KittyPlacementsLayUnderAndOverTheText) {
    makePainterView();
    const double cw = cellWidth();
    const double ch = cellHeight();
    show("\x1b[?25l\x1b[38;2;255;255;255mXXXX\x1b[H");
    // Under the text across four cells, over it across the first two; the cursor stays.
    show(kittyImage("i=1,p=1,z=-1,c=4,r=1,C=1", 4, 1, Qt::red));
    show(kittyImage("i=2,p=1,z=0,c=2,r=1,C=1", 2, 1, Qt::blue));
    const QImage image = render();
    EXPECT_EQ(countOther(image, QRectF(0, 0, 2 * cw, ch), Qt::blue), 0) << "z 0 over the text";
    EXPECT_GT(countOther(image, QRectF(2 * cw, 0, 2 * cw, ch), Qt::red), 0) << "text over z -1";
    EXPECT_GT(countColor(image, QRectF(2 * cw, 0, 2 * cw, ch), Qt::red), 0);
    saveShots("kitty-layers", true);
}

INSTANTIATE_TEST_SUITE_P(Scales, PlaceholderDrawing, painterCases(), painterCaseName);

} // namespace
} // namespace brisel::testing
