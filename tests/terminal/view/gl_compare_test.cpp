// The GPU path against the CPU path on the same screens, cell by cell, in a real window with
// Mesa's software OpenGL and the pinned fonts.
#include <QDir>

#include "gl_fixture.h"

namespace brisel::testing {
namespace {

struct CompareCase {
    double scale;
    friend void PrintTo(const CompareCase& c, std::ostream* out) { *out << c.scale << "x"; }
};

class GlCompare : public GlViewFixture, public ::testing::WithParamInterface<CompareCase> {
protected:
    double scaleFactor() const override { return GetParam().scale; }

    // Both images go to NERIM_VIEW_SHOTS when it is set, named by the test and the screen.
    std::vector<CellMismatch> compare(const std::function<CellTolerance(int, int)>& tolerance,
                                      const std::string& screen = {}) {
        const QImage gpu = gpuImage();
        const QImage cpu = cpuImage();
        EXPECT_EQ(gpu.size(), cpu.size());
        if (const char* dir = std::getenv("NERIM_VIEW_SHOTS")) {
            const std::string name =
                ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                (screen.empty() ? std::string() : "-" + screen);
            std::string safe;
            for (char ch : name) {
                safe += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
            }
            gpu.save(QString::fromStdString(std::string(dir) + "/" + safe + "-gpu.png"));
            cpu.save(QString::fromStdString(std::string(dir) + "/" + safe + "-cpu.png"));
        }
        const double s = ratio();
        return compareCells(cpu, gpu, view_->cellDimension()->width * s,
                            view_->cellDimension()->height * s, view_->emulator().cols(),
                            view_->emulator().rows(), tolerance);
    }
};

/// A rectangle of cells with its own rule; the rest of the screen follows the glyph rule.
struct LooseCells {
    int col0, col1, row0, row1; // inclusive
    CellTolerance tolerance;
};

// Glyphs resampled into their cells (wide glyphs fitted to two cells, double-size lines)
// differ by the filtering of the texture; antialiased shapes drawn as pieces (curly, dotted
// and dashed underlines, rounded powerline shapes) by their edges. Everything else, flat
// fills are exact; glyphs on the pixel grid may differ by the rounding of their blending.
constexpr CellTolerance glyph{2, 0};
constexpr CellTolerance resampledGlyph{112, 1 << 30};
constexpr CellTolerance antialiasedPath{200, 1 << 30};

struct Screen {
    const char* name;
    const char* bytes;
    std::vector<LooseCells> loose;
    bool selectAll = false;
};

std::function<CellTolerance(int, int)> toleranceOf(const std::vector<LooseCells>& loose,
                                                   double cellArea) {
    return [loose, cellArea](int col, int row) {
        for (const LooseCells& l : loose) {
            if (col >= l.col0 && col <= l.col1 && row >= l.row0 && row <= l.row1) {
                CellTolerance t = l.tolerance;
                // At most half of a resampled cell, a third of a path cell may differ.
                t.allowedPixels = static_cast<int>(
                    cellArea *
                    (l.tolerance.pixelTolerance == resampledGlyph.pixelTolerance ? 0.5 : 0.34));
                return t;
            }
        }
        return glyph;
    };
}

/// A 24 x 24 RGBA image of four flat quadrants, sent as kitty direct data, then text.
std::string kittyImageBytes() {
    QByteArray rgba;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            const bool left = x < 12;
            const bool top = y < 12;
            const char r = static_cast<char>(left ? 230 : 20);
            const char g = static_cast<char>(top ? 200 : 40);
            const char b = static_cast<char>(left == top ? 30 : 220);
            rgba.append(r).append(g).append(b).append(static_cast<char>(255));
        }
    }
    return "\x1b[?25l\x1b_Ga=T,f=32,s=24,v=24;" + rgba.toBase64().toStdString() +
           "\x1b\\after the image";
}

const std::vector<Screen>& screens() {
    static const std::vector<Screen> all{
        {"Text",
         "\x1b[?25lplain \x1b[1mbold\x1b[0m \x1b[31mred\x1b[42mon green\x1b[0m "
         "\x1b[38;5;208m256\x1b[48;2;10;90;200mtrue\x1b[0m\r\n\x1b[2mdim\x1b[0m "
         "\x1b[3mitalic\x1b[0m \x1b[7mreverse\x1b[0m ~!@#$%^&*()_+{}|:<>?",
         {}},
        {"Underlines",
         "\x1b[?25l\x1b[4msingle\x1b[0m \x1b[4:2mdouble\x1b[0m \x1b[9mstrike\x1b[0m "
         "\x1b[4;58;5;196mcolour\x1b[0m\r\n"
         "\x1b[4:3mcurly\x1b[0m \x1b[4:4mdotted\x1b[0m \x1b[4:5mdashed\x1b[0m",
         {{0, 39, 1, 1, antialiasedPath}}},
        {"Selection", "\x1b[?25lselected text\r\nsecond line", {}, true},
        {"BoxAndBlocks",
         "\x1b[?25l\xe2\x94\x8c\xe2\x94\x80\xe2\x94\xac\xe2\x94\x80\xe2\x94\x90 "
         "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xe2\x94\x83\xe2\x94\x81\r\n"
         "\xe2\x94\x94\xe2\x94\x80\xe2\x94\xb4\xe2\x94\x80\xe2\x94\x98 "
         "\xe2\x96\x88\xe2\x96\x80\xe2\x96\x84\xe2\x96\x8c\xe2\x96\x90 "
         "\xe2\x96\x81\xe2\x96\x82\xe2\x96\x83\xe2\x96\x85\xe2\x96\x86\xe2\x96\x87 "
         "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93",
         {}},
        {"Powerline",
         "\x1b[?25l\x1b[44m main \x1b[34;42m\xee\x82\xb0\x1b[30m dirty \x1b[32;49m\xee\x82\xb0"
         "\x1b[0m \xee\x82\xb1 \xee\x82\xb2\xee\x82\xb3 \xee\x82\xb4\xee\x82\xb6",
         {{0, 39, 0, 0, antialiasedPath}}},
        {"CjkAndEmoji",
         "\x1b[?25l\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xe3\x81\xaa \xed\x95\x9c "
         "\xf0\x9f\x98\x80\xf0\x9f\x9a\x80 ok",
         {{0, 18, 0, 0, resampledGlyph}}},
        {"StackedMarksAndEmojiPresentation",
         "\x1b[?25la\xcc\x81\xcc\xa3X Z\xcc\xb5X \xe2\x9d\xa4\xef\xb8\x8f "
         "\xe2\x9a\xa0\xef\xb8\x8f",
         {{0, 12, 0, 0, resampledGlyph}}},
        {"KittyImage", nullptr, {{0, 5, 0, 2, resampledGlyph}}},
        {"DoubleSizeLines",
         "\x1b[?25l\x1b#6wide line\r\n\x1b#3Top half\r\n\x1b#4Top half",
         {{0, 39, 0, 2, resampledGlyph}}},
    };
    return all;
}

TEST_P(GlCompare, ScreensMatchTheCpuPathCellByCell) {
    for (const Screen& screen : screens()) {
        SCOPED_TRACE(screen.name);
        TerminalView& view = makeGlView(40, 6);
        show(screen.bytes != nullptr ? std::string(screen.bytes) : kittyImageBytes());
        if (screen.selectAll) {
            view.selectAll();
            timing_->advance(std::chrono::milliseconds(20));
        }
        view.setUseGlRenderer(true);
        ASSERT_TRUE(waitForFrames()) << "no frame presented";
        const double s = ratio();
        const double area = view.cellDimension()->width * view.cellDimension()->height * s * s;
        const auto mismatches = compare(toleranceOf(screen.loose, area), screen.name);
        EXPECT_TRUE(mismatches.empty()) << describe(mismatches);
        view.setUseGlRenderer(false);
        TearDown();
        SetUp();
    }
}

// A monospaced font's marks that HarfBuzz does not attach (an acute after a composed dot
// below, an overlay stroke) are drawn over their own cell, never over the next one.
TEST_P(GlCompare, StackedMarksStayOnTheirCell) {
    TerminalView& view = makeGlView(20, 2);
    show("\x1b[?25la\xcc\x81\xcc\xa3 Z\xcc\xb5 ");
    view.setUseGlRenderer(true);
    ASSERT_TRUE(waitForFrames());
    const QImage gpu = gpuImage();
    const double s = ratio();
    const double w = view.cellDimension()->width * s;
    const double h = view.cellDimension()->height * s;
    const QRgb background = gpu.pixel(static_cast<int>(15 * w), static_cast<int>(h / 2));
    const auto inked = [&](int col) {
        int count = 0;
        for (int y = 0; y < static_cast<int>(h); ++y) {
            for (int x = static_cast<int>(std::ceil(col * w));
                 x < static_cast<int>(std::floor((col + 1) * w)); ++x) {
                count += gpu.pixel(x, y) != background ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_GT(inked(0), 0);
    EXPECT_EQ(inked(1), 0) << "the acute landed on the next cell";
    EXPECT_GT(inked(2), 0);
    EXPECT_EQ(inked(3), 0) << "the stroke landed on the next cell";
    view.setUseGlRenderer(false);
}

TEST_P(GlCompare, ADeliberatelyWrongCellIsFound) {
    TerminalView& view = makeGlView(20, 3);
    show("\x1b[?25lHello\r\n\x1b[41m  \x1b[0m");
    view.setUseGlRenderer(true);
    ASSERT_TRUE(waitForFrames());
    const double s = ratio();
    const double w = view.cellDimension()->width * s;
    const double h = view.cellDimension()->height * s;
    QImage gpu = gpuImage();
    const QImage cpu = cpuImage();
    const auto glyphRule = [](int, int) { return glyph; };
    const auto loose = [](int, int) { return resampledGlyph; };
    ASSERT_TRUE(compareCells(cpu, gpu, w, h, 20, 3, glyphRule).empty());
    // One pixel of one glyph cell off by a little more than rounding: the glyph rule finds it.
    {
        const int x = static_cast<int>(std::round(1 * w)) + 1;
        const int y = static_cast<int>(std::round(0 * h)) + 1;
        QColor c = gpu.pixelColor(x, y);
        c.setRed(std::min(255, c.red() + 3));
        gpu.setPixelColor(x, y, c);
    }
    auto found = compareCells(cpu, gpu, w, h, 20, 3, glyphRule);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].col, 1);
    EXPECT_EQ(found[0].row, 0);
    // A wrong background colour fails even the loosest rule.
    for (int y = static_cast<int>(std::round(h)); y < static_cast<int>(std::round(2 * h)); ++y) {
        for (int x = 0; x < static_cast<int>(std::round(w)); ++x) {
            gpu.setPixelColor(x, y, QColor(0, 0, 255));
        }
    }
    const double area = w * h;
    found = compareCells(cpu, gpu, w, h, 20, 3, [&](int, int) {
        CellTolerance t = loose(0, 0);
        t.allowedPixels = static_cast<int>(area * 0.5);
        return t;
    });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].col, 0);
    EXPECT_EQ(found[0].row, 1);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlCompare,
                         ::testing::Values(CompareCase{1}, CompareCase{1.5}, CompareCase{2}),
                         [](const auto& info) {
                             return "Scale" +
                                    std::to_string(static_cast<int>(info.param.scale * 100));
                         });

} // namespace
} // namespace brisel::testing
