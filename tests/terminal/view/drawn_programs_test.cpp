// Real programs through a pseudo-terminal, drawn by the CPU pass in a real window at each
// scale: a shell with a powerline prompt and every underline style, vim, tmux with split panes
// and vttest's DEC special graphics. Screenshots go to NERIM_VIEW_SHOTS when set.
#include <QPainter>
#include <cmath>
#include <fstream>

#include "painter_fixture.h"
#include "program_fixture.h"

namespace brisel::testing {
namespace {

class DrawnPrograms : public ProgramFixture, public ::testing::WithParamInterface<double> {
protected:
    double scaleFactor() const override { return GetParam(); }
    std::string shot(const std::string& name) const {
        return name + "-" + std::to_string(static_cast<int>(std::lround(GetParam() * 100)));
    }
    QImage grabbed() {
        return view_->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    void startShell() {
        start("/usr/bin/bash", {"--norc", "--noprofile", "-i"});
        view_->sendInput(std::string_view("PS1='$ '; export LANG=C.UTF-8; echo ready\r"));
        ASSERT_TRUE(waitFor([&] { return screenShows(*view_, "ready"); }));
    }
    /// Device columns of the cell column `col` over `rows` that are ink in every pixel row.
    int inkColumnsDown(const QImage& image, int col, int firstRow, int lastRow) const {
        const double s = GetParam();
        const CellSize cell = *view_->cellDimension();
        const int x0 = static_cast<int>(std::lround(col * cell.width * s));
        const int x1 = static_cast<int>(std::lround((col + 1) * cell.width * s));
        const int y0 = static_cast<int>(std::lround(firstRow * cell.height * s));
        const int y1 = static_cast<int>(std::lround((lastRow + 1) * cell.height * s));
        const QRgb background = image.pixel(image.width() / 2, image.height() / 2);
        int columns = 0;
        for (int x = x0; x < x1; ++x) {
            bool solid = true;
            for (int y = y0; y < y1 && solid; ++y) {
                solid = image.pixel(x, y) != background;
            }
            columns += solid ? 1 : 0;
        }
        return columns;
    }
    int columnOf(int row, const std::string& text) {
        const std::string line = rowText(*view_, row);
        const auto at = line.find(text);
        return at == std::string::npos
                   ? -1
                   : static_cast<int>(QString::fromStdString(line.substr(0, at)).size());
    }
};

TEST_P(DrawnPrograms, ShellPromptAndUnderlineStyles) {
    makeView({720, 300});
    startShell();
    view_->sendInput(std::string_view(
        "printf '\\e[44;37m nerim \\e[0;34m\\ue0b0\\e[0m \\e[4:1msingle\\e[0m \\e[4:2mdouble"
        "\\e[0m \\e[4:3mcurly\\e[0m \\e[4:4mdotted\\e[0m \\e[4:5mdashed\\e[0m \\e[9mstrike"
        "\\e[0m end-of-styles\\n'\r"));
    // The printed row, not the echo of the command (which holds the escapes as text).
    int row = -1;
    ASSERT_TRUE(waitFor([&] {
        for (int r = 0; r < view_->emulator().rows(); ++r) {
            const std::string text = rowText(*view_, r);
            if (text.find(" end-of-styles") != std::string::npos &&
                text.find("\\e") == std::string::npos) {
                row = r;
                return true;
            }
        }
        return false;
    }));
    ASSERT_GE(row, 0);
    const ScreenReader screen = view_->emulator().screen();
    const VisibleRow visible = screen.screenRow(row);
    const RowSegments segments = view_->textLayout().buildRowSegments(
        visible.bufferRow, visible.line, screen.cols(), screen);
    ASSERT_EQ(segments.powerlines.size(), 1U);
    const QImage image = grabbed();
    // The separator's flat side meets the blue cell before it without a seam.
    const int col = segments.powerlines.front().column;
    EXPECT_EQ(inkColumnsDown(image, col - 1, row, row),
              static_cast<int>(std::lround(view_->cellDimension()->width * GetParam())));
    saveShots(shot("shell-underlines"), true);
}

TEST_P(DrawnPrograms, VimDrawsItsScreen) {
    const std::string file = (folder_.path() / "notes.txt").string();
    {
        std::ofstream out(file);
        out << "int main() {\n    return 0; // \u2500\u2500 box\n}\n";
    }
    makeView({640, 360});
    start("/usr/bin/vim", {"-u", "NONE", "-N", "-n", "-i", "NONE", "+syntax on", file});
    ASSERT_TRUE(waitFor([&] { return screenShows(*view_, "int main"); }));
    const QImage image = grabbed();
    // Text drawn where vim put it: ink in the first row, the "~" rows below the file too.
    const double h = view_->cellDimension()->height;
    const double s = GetParam();
    auto rowHasInk = [&](int row) {
        const QRgb background =
            image.pixel(image.width() / 2, static_cast<int>((row + 0.5) * h * s));
        for (int y = static_cast<int>(row * h * s); y < static_cast<int>((row + 1) * h * s); ++y) {
            for (int x = 0; x < static_cast<int>(20 * view_->cellDimension()->width * s); ++x) {
                if (image.pixel(x, y) != background) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(rowHasInk(0));
    EXPECT_TRUE(rowHasInk(4));
    saveShots(shot("vim"), true);
    view_->sendInput(std::string_view("\x1b:q!\r"));
    EXPECT_TRUE(waitFor([&] { return bridge_->ended; }));
}

TEST_P(DrawnPrograms, TmuxSplitBordersJoin) {
    const std::string socket = (folder_.path() / "tmux.sock").string();
    socket_ = socket;
    makeView({640, 400});
    start("/usr/bin/tmux", {"-S", socket, "-f", "/dev/null", "-u", "new-session", "-s", "draw",
                            "/usr/bin/bash --norc --noprofile", ";", "split-window", "-h",
                            "/usr/bin/bash --norc --noprofile", ";", "split-window", "-v",
                            "/usr/bin/bash --norc --noprofile"});
    // The vertical border runs down the middle column, the right pane's border crosses it.
    int border = -1;
    ASSERT_TRUE(waitFor([&] {
        border = columnOf(0, "\u2502");
        return border > 0 && columnOf(view_->emulator().rows() / 2, "\u251c") == border;
    })) << rowText(*view_, 0);
    timing_->advance(std::chrono::milliseconds(50));
    const QImage image = grabbed();
    const int last = static_cast<int>(view_->emulator().rows()) - 2; // above the status line
    EXPECT_GT(inkColumnsDown(image, border, 0, last), 0) << "a continuous vertical border";
    saveShots(shot("tmux-split"), true);
}

TEST_P(DrawnPrograms, VttestDecSpecialGraphics) {
    makeView({720, 420});
    start("/usr/bin/vttest", {});
    ASSERT_TRUE(waitFor([&] { return screenShows(*view_, "Enter choice number"); }, 5000))
        << rowText(*view_, 0) << "\n"
        << rowText(*view_, 1) << "\n"
        << rowText(*view_, 2) << "\n"
        << rowText(*view_, 3);
    view_->sendInput(std::string_view("3\r"));
    ASSERT_TRUE(waitFor([&] { return screenShows(*view_, "Test VT100 Character Sets"); }));
    view_->sendInput(std::string_view("8\r"));
    ASSERT_TRUE(waitFor([&] { return screenShows(*view_, "DEC Special graphics"); }, 3000)) << [&] {
        std::string all;
        for (int r = 0; r < view_->emulator().rows(); ++r) {
            all += rowText(*view_, r) + "\n";
        }
        return all;
    }();
    // The line-drawing row shows box drawing, drawn as custom glyphs. The heading may arrive in
    // an earlier read than the rows below it: wait for them.
    auto boxDrawings = [&] {
        const ScreenReader screen = view_->emulator().screen();
        std::size_t boxes = 0;
        for (int r = 0; r < view_->emulator().rows(); ++r) {
            const VisibleRow visible = screen.screenRow(r);
            boxes += view_->textLayout()
                         .buildRowSegments(visible.bufferRow, visible.line, screen.cols(), screen)
                         .boxDrawings.size();
        }
        return boxes;
    };
    waitFor([&] { return boxDrawings() >= 11U; }, 3000);
    EXPECT_GE(boxDrawings(), 11U);
    saveShots(shot("vttest-charsets"), true);
    view_->sendInput(std::string_view("\r"));
}

TEST_P(DrawnPrograms, ChafaAndTimgSendKittyImagesThatAreDrawn) {
    const std::string red = (folder_.path() / "red.png").string();
    const std::string blue = (folder_.path() / "blue.png").string();
    ASSERT_EQ(std::system(("convert -size 64x64 xc:red '" + red + "' && " +
                           "convert -size 64x64 xc:blue '" + blue + "'")
                              .c_str()),
              0);
    makeView({640, 400});
    startShell();
    view_->sendInput("clear; /usr/bin/chafa -f kitty --size 10x5 '" + red +
                     "'; /usr/bin/timg -pk -g10x5 '" + blue + "'; echo images-done\r");
    ASSERT_TRUE(waitFor([&] {
        for (int r = 0; r < view_->emulator().rows(); ++r) {
            if (rowText(*view_, r).rfind("images-done", 0) == 0) {
                return true;
            }
        }
        return false;
    }));
    timing_->advance(std::chrono::milliseconds(50));
    const QImage image = grabbed();
    int reds = 0;
    int blues = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            reds += p == qRgb(255, 0, 0) ? 1 : 0;
            blues += p == qRgb(0, 0, 255) ? 1 : 0;
        }
    }
    // chafa asks for 10 x 5 cells: its square image fills a good part of them.
    const CellSize cell = *view_->cellDimension();
    const double s = GetParam();
    const double box = std::min(10 * cell.width, 5 * cell.height) * s;
    EXPECT_GT(reds, static_cast<int>(box * box / 2)) << "chafa's image";
    // timg sends its 64 x 64 pixels without a cell size (the pty reports no pixel size): one
    // image pixel per device pixel.
    EXPECT_GT(blues, 64 * 64 / 2) << "timg's image";
    saveShots(shot("chafa-timg"), true);
}

INSTANTIATE_TEST_SUITE_P(Scales, DrawnPrograms, ::testing::Values(1.0, 1.25, 1.5, 2.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "Scale" +
                                    std::to_string(static_cast<int>(std::lround(info.param * 100)));
                         });

} // namespace
} // namespace brisel::testing
