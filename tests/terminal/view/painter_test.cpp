// The CPU draw pass and the caret, pixel by pixel, in a real window and on the offscreen
// platform at scales 1, 1.25, 1.5 and 2 with the pinned fonts.
#include <QPainter>
#include <cmath>

#include <terminal/render/glyph_tint_cache.h>
#include <terminal/render/painter_decorations.h>
#include <terminal/render/painter_text.h>
#include <terminal/text/cell_metrics.h>

#include "painter_fixture.h"

namespace brisel::testing {
namespace {

const QColor grey(200, 200, 200);
const QColor black(0, 0, 0);
const QColor red(255, 0, 0);

using PainterRows = PainterFixture;

TEST_P(PainterRows, CellBackgroundsFillExactlyTheirCells) {
    makePainterView();
    // Two cells with their own background, two in the default, one whose own background is
    // the default colour.
    show("\x1b[48;2;255;0;0m  \x1b[0m  \x1b[48;2;0;0;0m \x1b[0m");
    const double w = cellWidth();
    const double h = cellHeight();
    for (const QImage& image : {render(), grabbed()}) {
        EXPECT_EQ(countOther(image, QRectF(0, 0, 2 * w, h), red), 0);
        EXPECT_EQ(countOther(image, QRectF(2 * w, 0, 3 * w, h), black), 0);
        // Nothing spills into the next row.
        EXPECT_EQ(countColor(image, QRectF(0, h, 2 * w, h), red), 0);
    }
    saveShots("backgrounds", true);
}

TEST_P(PainterRows, ReverseVideoFillsTheDefaultWithTheForeground) {
    makePainterView();
    show("\x1b[48;2;255;0;0m  \x1b[0m  \x1b[?5h");
    const QImage image = render();
    const double w = cellWidth();
    EXPECT_EQ(countOther(image, QRectF(0, 0, 2 * w, cellHeight()), red), 0);
    EXPECT_EQ(countOther(image, QRectF(2 * w, 0, 2 * w, cellHeight()), grey), 0);
    // The bottom strip and every empty row show the effective background.
    EXPECT_EQ(countOther(image, QRectF(0, 3 * cellHeight(), 10 * w, 2 * cellHeight()), grey), 0);
}

TEST_P(PainterRows, GlyphsStayInTheirCellsInTheirColour) {
    makePainterView();
    show("\x1b[38;2;255;0;0mEE\x1b[0m");
    const QImage image = render();
    const double w = cellWidth();
    const double h = cellHeight();
    // Fully covered stem pixels take the exact colour; the glyph never leaves its row.
    EXPECT_GT(countColor(image, QRectF(0, 0, w, h), red), 0);
    EXPECT_GT(countColor(image, QRectF(w, 0, w, h), red), 0);
    EXPECT_EQ(countOther(image, QRectF(0, h, 4 * w, h), black), 0);
    // Both glyphs are the same pixels one cell apart (pens on the grid).
    const double s = scale();
    const int dx = static_cast<int>(std::lround(w * s));
    for (int y = 0; y < static_cast<int>(h * s); ++y) {
        for (int x = 0; x < dx; ++x) {
            ASSERT_EQ(image.pixel(x, y), image.pixel(x + dx, y)) << x << "," << y;
        }
    }
}

TEST_P(PainterRows, TheWindowShowsWhatThePassDraws) {
    makePainterView();
    show("\x1b[?25l\x1b[48;2;0;0;255m\x1b[38;2;255;255;0mNerim\x1b[0m \x1b[4mshell\x1b[0m "
         "\u2500\u2502\u2588");
    const QImage drawn = render();
    const QImage shown = grabbed();
    ASSERT_EQ(drawn.size(), shown.size());
    // Everything left of the scroll bar, which the pass does not draw.
    const int columns = static_cast<int>(std::floor(40 * cellWidth() * scale()));
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < columns; ++x) {
            differing += drawn.pixel(x, y) != shown.pixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
    saveShots("text", true);
}

struct BlockCase {
    const char* name;
    const char* text;
    /// Expected colour of covered pixels: grey at this fraction over black.
    double alpha;
    /// Rows of the cell covered, from the top, in eighths (rounded outwards to pixels).
    int eighths;
};

TEST_P(PainterRows, BlockElementsCoverWholeDevicePixels) {
    makePainterView();
    const BlockCase cases[] = {
        {"full block", "\u2588", 1, 8},
        {"medium shade", "\u2592", 0.5, 8},
        {"upper half", "\u2580", 1, 4},
    };
    int row = 0;
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        show(std::string("\x1b[") + std::to_string(row + 1) + ";1H" + c.text);
        const QImage image = render();
        const double s = scale();
        const double top = row * cellHeight();
        const int pixelsHigh = static_cast<int>(std::lround(cellHeight() * s));
        const int covered = static_cast<int>(std::ceil(pixelsHigh * c.eighths / 8.0));
        const int value = static_cast<int>(std::lround(200 * c.alpha));
        const int x0 = 0;
        const int x1 = static_cast<int>(std::lround(cellWidth() * s));
        const int y0 = static_cast<int>(std::lround(top * s));
        for (int y = y0; y < y0 + pixelsHigh; ++y) {
            for (int x = x0; x < x1; ++x) {
                const QColor p = image.pixelColor(x, y);
                if (y < y0 + covered) {
                    ASSERT_NEAR(p.red(), value, 1) << x << "," << y;
                } else {
                    ASSERT_EQ(p.rgba(), black.rgba()) << x << "," << y;
                }
            }
        }
        ++row;
    }
}

TEST_P(PainterRows, PowerlineOnADoubleWidthLineSnapsToHalfPoints) {
    makePainterView();
    // Column 1 of a double-width line: the cell spans 2w ... 4w on screen.
    show("\x1b#6 \ue0b0\r\n\ue0b1");
    const QImage image = render();
    const double w = cellWidth();
    const double h = cellHeight();
    const double s = scale();
    // The join strip: one device pixel left of the flat side, top to bottom.
    const int stripX = static_cast<int>(std::lround(2 * w * s)) - 1;
    for (int y = 0; y < static_cast<int>(std::lround(h * s)); ++y) {
        ASSERT_EQ(image.pixelColor(stripX, y).rgba(), grey.rgba()) << y;
    }
    // The flat side is solid; the tip's corners are empty.
    EXPECT_EQ(at(image, 2 * w + 0.5 / s, h / 2).rgba(), grey.rgba());
    EXPECT_EQ(at(image, 4 * w - 0.5 / s, 0.5 / s).rgba(), black.rgba());
    EXPECT_EQ(at(image, 4 * w - 0.5 / s, h - 0.5 / s).rgba(), black.rgba());
    // U+E0B1 is not a custom glyph: the font draws it, so some of it is antialiased ink.
    EXPECT_GT(countOther(image, QRectF(0, h, w, h), black), 0);
    saveShots("powerline", true);
}

TEST_P(PainterRows, DoubleHeightRowsShowTheirOwnHalf) {
    makePainterView();
    // An underscore lies in the lower half of the doubled glyph, a macron in the upper.
    show("\x1b#3_\u00af\r\n\x1b#4_\u00af");
    const QImage image = render();
    const double w = cellWidth();
    const double h = cellHeight();
    // Doubled cells are two columns wide: "_" in 0 ... 2w, the macron in 2w ... 4w.
    EXPECT_EQ(countOther(image, QRectF(0, 0, 2 * w, h), black), 0) << "top half of _";
    EXPECT_GT(countOther(image, QRectF(0, h, 2 * w, h), black), 0) << "bottom half of _";
    EXPECT_GT(countOther(image, QRectF(2 * w, 0, 2 * w, h), black), 0) << "top half of macron";
    EXPECT_EQ(countOther(image, QRectF(2 * w, h, 2 * w, h), black), 0) << "bottom of macron";
    // Nothing leaks into the rows around.
    EXPECT_EQ(countOther(image, QRectF(0, 2 * h, 8 * w, h), black), 0);
}

TEST_P(PainterRows, UnderlinesAndStrikethroughsTakeTheirLengths) {
    makePainterView();
    const FontFace& face = *view_->textLayout().fontSet().normal;
    const DecorationMetrics metrics = DecorationMetrics::of(face);
    const DecorationLengths l = DecorationLengths::of(metrics.underlineThickness, scale());
    // single, double, dashed, strikethrough: 4 cells each on its own row.
    show("\x1b[4:1m    \x1b[0m\r\n\x1b[4:2m    \x1b[0m\r\n\x1b[4:5m    \x1b[0m\r\n\x1b[9m    "
         "\x1b[0m\r\n\x1b[4:3m    \x1b[0m");
    const QImage image = render();
    const double s = scale();
    const int width = static_cast<int>(std::lround(4 * cellWidth() * s));
    const int band = static_cast<int>(std::lround(l.width * s));
    auto inkRows = [&](int row) {
        std::vector<int> rows;
        const int y0 = static_cast<int>(std::lround(row * cellHeight() * s));
        const int y1 = static_cast<int>(std::lround((row + 1) * cellHeight() * s));
        for (int y = y0; y < y1; ++y) {
            int ink = 0;
            for (int x = 0; x < width; ++x) {
                ink += image.pixelColor(x, y) != black ? 1 : 0;
            }
            if (ink > 0) {
                rows.push_back(ink);
            }
        }
        return rows;
    };
    // Single: one band of whole rows across the run.
    EXPECT_EQ(inkRows(0), std::vector<int>(band, width));
    // Double: two bands.
    EXPECT_EQ(inkRows(1), std::vector<int>(2 * band, width));
    // Dashed: dash and gap each d, so about half the row is ink.
    const auto dashed = inkRows(2);
    ASSERT_EQ(dashed.size(), static_cast<std::size_t>(band));
    EXPECT_NEAR(dashed.front(), width / 2.0, 2 * s + 2);
    // Strikethrough: one full band above the baseline.
    EXPECT_EQ(inkRows(3), std::vector<int>(band, width));
    // Curly: an antialiased wave over several rows.
    EXPECT_GE(inkRows(4).size(), 2U);
    saveShots("decorations", true);
}

TEST_P(PainterRows, BoxDrawingTilesJoinAtEveryCellEdge) {
    makePainterView(12, 8);
    struct Tile {
        char32_t code;
        bool horizontal;
        bool vertical;
    };
    const Tile tiles[] = {
        {U'\u2500', true, false}, {U'\u2501', true, false}, {U'\u2550', true, false},
        {U'\u2502', false, true}, {U'\u2503', false, true}, {U'\u2551', false, true},
        {U'\u253c', true, true},  {U'\u254b', true, true},  {U'\u2566', true, false},
        {U'\u252c', true, false}, {U'\u2534', true, false}, {U'\u251c', false, true},
        {U'\u2524', false, true},
    };
    const double s = scale();
    const int w3 = static_cast<int>(std::lround(3 * cellWidth() * s));
    const int h3 = static_cast<int>(std::lround(3 * cellHeight() * s));
    for (const Tile& tile : tiles) {
        SCOPED_TRACE(static_cast<int>(tile.code));
        const std::string c = QString::fromUcs4(&tile.code, 1).toStdString();
        std::string row = c;
        row.append(c).append(c);
        std::string screen = "\x1b[?25l\x1b[2J\x1b[H";
        screen.append(row).append("\r\n").append(row).append("\r\n").append(row);
        show(screen);
        const QImage image = render();
        if (tile.code == U'\u253c') {
            saveShots("box-drawing", true);
        }
        if (tile.horizontal) {
            bool joined = false;
            for (int y = 0; y < h3 && !joined; ++y) {
                int ink = 0;
                for (int x = 0; x < w3; ++x) {
                    ink += image.pixelColor(x, y) != black ? 1 : 0;
                }
                joined = ink == w3;
            }
            EXPECT_TRUE(joined) << "a row of ink across the three cells";
        }
        if (tile.vertical) {
            bool joined = false;
            for (int x = 0; x < w3 && !joined; ++x) {
                int ink = 0;
                for (int y = 0; y < h3; ++y) {
                    ink += image.pixelColor(x, y) != black ? 1 : 0;
                }
                joined = ink == h3;
            }
            EXPECT_TRUE(joined) << "a column of ink down the three rows";
        }
    }
}

TEST_P(PainterRows, LineImagesDrawInTheirLayers) {
    makePainterView();
    const double w = cellWidth();
    const int h = static_cast<int>(cellHeight());
    auto slice = [&](QColor color, int cells, std::optional<int> zIndex) {
        QImage image(static_cast<int>(cells * w), h, QImage::Format_ARGB32_Premultiplied);
        image.fill(color);
        KittyLineImageProperties kitty;
        if (zIndex) {
            kitty.kittyIsKitty = true;
            kitty.kittyImageId = 1;
            kitty.kittyZIndex = *zIndex;
        }
        return std::make_shared<TerminalView::QtImage>(image, image.width(), h, 0, kitty);
    };
    // Attached out of order: plain first, then z 0, -1, -2; widths tell them apart.
    show("\x1b[?25l\x1b[38;2;255;255;255m  XX X");
    const std::pair<std::shared_ptr<TerminalView::QtImage>, const char*> slices[] = {
        {slice(Qt::yellow, 1, std::nullopt), "plain"},
        {slice(Qt::blue, 3, 0), "z 0"},
        {slice(Qt::green, 5, -1), "z -1"},
        {slice(Qt::red, 6, -2), "z -2"},
    };
    for (const auto& [image, name] : slices) {
        show("\x1b[H");
        view_->emulator().placeImageSlices({image}, cellWidth());
    }
    view_->emulator().markScreenDirty();
    timing_->advance(std::chrono::milliseconds(20));
    const QImage image = render();
    const QRectF cell(0, 0, w, h);
    EXPECT_EQ(countOther(image, cell, Qt::yellow), 0) << "plain images last";
    EXPECT_EQ(countOther(image, cell.translated(w, 0), Qt::blue), 0) << "z 0 over z -1";
    EXPECT_EQ(countOther(image, cell.translated(2 * w, 0), Qt::blue), 0) << "z 0 over text";
    EXPECT_GT(countOther(image, cell.translated(3 * w, 0), Qt::green), 0) << "text over z -1";
    EXPECT_EQ(countOther(image, cell.translated(4 * w, 0), Qt::green), 0) << "z -1 over z -2";
    EXPECT_GT(countOther(image, cell.translated(5 * w, 0), Qt::red), 0) << "text over z -2";
    saveShots("images", true);
}

/// A segment of `cells` cells, one UTF-16 unit each, in one style.
ViewLineSegment segmentOf(std::u16string text, int column, int width, CellStylePtr style) {
    ViewLineSegment segment;
    segment.column = column;
    segment.columnWidth = width;
    segment.characterCount = 1;
    segment.runs.push_back({0, static_cast<int>(text.size()), std::move(style)});
    for (int i = 0; i < static_cast<int>(text.size()); ++i) {
        segment.utf16ToCellOrdinal.push_back(i);
    }
    segment.text = std::move(text);
    return segment;
}

RowGeometry rowGeometry(TerminalView& view) {
    RowGeometry row;
    row.cellWidth = view.cellDimension()->width;
    row.cellHeight = view.cellDimension()->height;
    row.scale = view.backingScale();
    const FontFace& normal = *view.textLayout().fontSet().normal;
    row.baselineOffset = std::ceil(normal.descent() + normal.leading());
    return row;
}

TEST_P(PainterRows, TheSelectionBackgroundWinsOverTheCells) {
    makePainterView();
    auto selected = std::make_shared<CellStyle>();
    selected->background = red;
    selected->selectionBackground = QColor(0, 166, 178);
    auto plain = std::make_shared<CellStyle>();
    plain->background = black;
    QImage image = render();
    {
        QPainter painter(&image);
        const RowGeometry row = rowGeometry(*view_);
        const TextColors colors{grey, black, grey};
        view_->painterText().drawBackgrounds(painter, segmentOf(u"  ", 0, 1, selected), row,
                                             colors);
        view_->painterText().drawBackgrounds(painter, segmentOf(u"  ", 2, 1, plain), row, colors);
    }
    const double w = cellWidth();
    EXPECT_EQ(countOther(image, QRectF(0, 0, 2 * w, cellHeight()), QColor(0, 166, 178)), 0);
    EXPECT_EQ(countOther(image, QRectF(2 * w, 0, 2 * w, cellHeight()), black), 0);
}

TEST_P(PainterRows, AWideGlyphLargerThanItsCellsIsScaledDownAndCentred) {
    makePainterView();
    TerminalTextLayout& layout = view_->textLayout();
    // A face far larger than the cells: its "W" is wider than two cells and taller than one.
    const FontFacePtr face = layout.fontService().fontSet(dejaVuMono(40)).normal;
    ASSERT_GT(face->glyphAdvance(face->ftFace() ? FT_Get_Char_Index(face->ftFace(), 'W') : 0),
              2 * cellWidth());
    auto style = std::make_shared<CellStyle>();
    style->face = face;
    style->foreground = grey;
    style->background = black;
    style->underline = CellUnderline{grey, PlatformUnderline::single, 1};
    QImage image = render();
    const RowGeometry row = rowGeometry(*view_);
    {
        QPainter painter(&image);
        view_->painterText().drawText(painter, segmentOf(u"W", 2, 2, style), row,
                                      TextColors{grey, black, grey}, true);
    }
    const double s = scale();
    const double w = cellWidth();
    // The underline starts on the grid at the segment's column and spans its cells.
    const double underlineY =
        row.baseline() + DecorationMetrics::of(*layout.fontSet().normal).underlinePosition;
    int left = image.width();
    int right = -1;
    const int underlineRow = static_cast<int>(std::lround(underlineY * s));
    for (int y = 0; y < static_cast<int>(cellHeight() * s); ++y) {
        if (std::abs(y - underlineRow) <= static_cast<int>(std::ceil(s))) {
            continue;
        }
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != black) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    ASSERT_GE(right, left);
    EXPECT_GE(left, static_cast<int>(std::floor(2 * w * s)) - 1) << "inside its two cells";
    EXPECT_LE(right, static_cast<int>(std::ceil(4 * w * s)));
    EXPECT_NEAR((left + right + 1) / 2.0, 3 * w * s, 2 * s) << "centred";
    // Underline: from 2w (not before), one stroke per cell.
    bool found = false;
    for (int y = underlineRow - 2; y <= underlineRow + 2 && !found; ++y) {
        found = image.pixelColor(static_cast<int>(std::lround(2 * w * s)), y) == grey &&
                image.pixelColor(static_cast<int>(std::lround(2 * w * s)) - 1, y) == black;
    }
    EXPECT_TRUE(found) << "the underline begins at the segment's cell edge";
}

// Marks stacked on one base, and an overlay stroke, are drawn over their own cell: the cell
// after them stays blank, and the marks add ink to their base.
TEST_P(PainterRows, StackedCombiningMarksStayOnTheirCell) {
    makePainterView();
    show("\x1b[?25la\xcc\x81\xcc\xa3 Z\xcc\xb5 a Z");
    const QImage image = render();
    const double w = cellWidth();
    const double h = cellHeight();
    for (const int markedCol : {0, 2}) {
        SCOPED_TRACE(markedCol);
        EXPECT_EQ(countOther(image, QRectF((markedCol + 1) * w, 0, w, h), black), 0)
            << "a mark landed on the next cell";
        const int plainCol = markedCol + 4;
        EXPECT_GT(countOther(image, QRectF(markedCol * w, 0, w, h), black),
                  countOther(image, QRectF(plainCol * w, 0, w, h), black))
            << "the marks add to their base";
    }
    saveShots("stacked-marks", true);
}

// A character followed by the emoji presentation selector takes two cells and is drawn from
// the colour emoji font, not as the text font's monochrome glyph.
TEST_P(PainterRows, TheEmojiPresentationSelectorDrawsInColour) {
    makePainterView();
    // Red heart, warning sign: each with U+FE0F.
    show("\x1b[?25l\xe2\x9d\xa4\xef\xb8\x8f \xe2\x9a\xa0\xef\xb8\x8f");
    ASSERT_EQ(view_->emulator().screen().screenRow(0).line.cell(0).width, 2);
    const QImage image = render();
    const double w = cellWidth();
    const double h = cellHeight();
    const auto colourful = [&](int col) {
        int count = 0;
        const double s = scale();
        for (int y = 0; y < static_cast<int>(h * s); ++y) {
            for (int x = static_cast<int>(col * w * s); x < static_cast<int>((col + 2) * w * s);
                 ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.saturation() > 128 && c.value() > 96 ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_GT(colourful(0), 0) << "the heart is drawn in colour";
    EXPECT_GT(colourful(3), 0) << "the warning sign is drawn in colour";
    saveShots("emoji-presentation", true);
}

INSTANTIATE_TEST_SUITE_P(Scales, PainterRows, painterCases(), painterCaseName);

TEST(GlyphTintCacheTest, TintsPremultipliedAndEmptiesWholesaleAtItsBound) {
    FontService fonts;
    const FontFacePtr face = fonts.fontSet(dejaVuMono(13)).normal;
    const unsigned glyph = FT_Get_Char_Index(face->ftFace(), 'W');
    GlyphTintCache cache;
    const TintedGlyph& half =
        cache.glyph(fonts.library(), *face, glyph, 1, qRgba(200, 100, 0, 128), true);
    ASSERT_FALSE(half.image.isNull());
    // Every pixel premultiplied: no channel above its alpha, full coverage at the colour's alpha.
    int full = 0;
    for (int y = 0; y < half.image.height(); ++y) {
        for (int x = 0; x < half.image.width(); ++x) {
            const QRgb p = half.image.pixel(x, y);
            ASSERT_LE(qRed(p), qAlpha(p));
            full += qAlpha(p) == 128 && qRed(p) == 100 ? 1 : 0;
        }
    }
    EXPECT_GT(full, 0);
    for (int i = 1; i < static_cast<int>(GlyphTintCache::maximumEntries); ++i) {
        cache.glyph(fonts.library(), *face, glyph, 1, qRgba(i & 0xFF, (i >> 8) & 0xFF, 0, 255),
                    true);
    }
    EXPECT_EQ(cache.size(), GlyphTintCache::maximumEntries);
    cache.glyph(fonts.library(), *face, glyph, 1, qRgba(1, 2, 3, 255), true);
    EXPECT_EQ(cache.size(), 1U);
}

TEST(DecorationLengthsTest, FollowThicknessAndScale) {
    struct Case {
        double thickness, scale, width, dot, dash, wave;
    };
    for (const Case& c : {Case{1, 2, 1, 1, 2, 4}, Case{0.2, 1, 0.5, 1, 2, 4},
                          Case{2, 1, 2, 2, 4, 8}, Case{0.8, 1.25, 0.8, 1, 2, 4}}) {
        const DecorationLengths l = DecorationLengths::of(c.thickness, c.scale);
        EXPECT_DOUBLE_EQ(l.width, c.width) << c.thickness << "@" << c.scale;
        EXPECT_DOUBLE_EQ(l.dot, c.dot);
        EXPECT_DOUBLE_EQ(l.dash, c.dash);
        EXPECT_DOUBLE_EQ(l.wave, c.wave);
    }
}

} // namespace
} // namespace brisel::testing
