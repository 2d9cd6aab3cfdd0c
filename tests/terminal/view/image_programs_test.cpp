// Image programs (kitty's icat, chafa, timg, img2sixel) in a shell on a real pseudo-terminal
// that reports the cells' pixel size, drawn in a real window: each image lands at the cursor,
// and the images stay when a full-screen program takes the alternate screen and leaves it.
// Screenshots go to NERIM_VIEW_SHOTS when set.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <support/case_names.h>
#include <support/gui_golden.h>
#include <support/run_command.h>

#include "local_view_fixture.h"
#include "program_fixture.h"

namespace brisel::testing {
namespace {

namespace fs = std::filesystem;
using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls)

/// The rows of the screen that carry line images, and the first strip's column.
struct ScreenStrips {
    std::vector<int> rows;
    int firstCol = -1;
    std::size_t count = 0;
    int first() const { return rows.empty() ? -1 : rows.front(); }
    int last() const { return rows.empty() ? -1 : rows.back(); }
    bool contiguous() const {
        return !rows.empty() && rows.back() - rows.front() + 1 == static_cast<int>(rows.size());
    }
};

ScreenStrips stripsOnScreen(TerminalView& view) {
    ScreenStrips strips;
    const ScreenReader screen = view.emulator().screen();
    for (int row = 0; row < screen.rows(); ++row) {
        const auto& images = screen.screenRow(row).line.images();
        if (!images || images->empty()) {
            continue;
        }
        if (strips.rows.empty()) {
            strips.firstCol = static_cast<int>(images->front()->col());
        }
        strips.rows.push_back(row);
        strips.count += images->size();
    }
    return strips;
}

std::string screenDump(TerminalView& view) {
    std::string all;
    for (int row = 0; row < view.emulator().rows(); ++row) {
        all += rowText(view, row) + "\n";
    }
    return all;
}

/// The first screen row that begins with `text`, or -1.
int rowStarting(TerminalView& view, const std::string& text) {
    for (int row = 0; row < view.emulator().rows(); ++row) {
        if (rowText(view, row).rfind(text, 0) == 0) {
            return row;
        }
    }
    return -1;
}

/// Device pixels within 8 per channel of `colour` (JPEG moves a solid colour a little), and
/// their bounding box.
struct ColourArea {
    int pixels = 0;
    QRect box;
};

ColourArea colourArea(const QImage& image, QRgb colour) {
    ColourArea area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(colour)) <= 8 &&
                std::abs(qGreen(p) - qGreen(colour)) <= 8 &&
                std::abs(qBlue(p) - qBlue(colour)) <= 8) {
                ++area.pixels;
                area.box |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

/// Makes a picture with ImageMagick; `arguments` are convert's, before the output file.
std::string makePicture(const fs::path& file, const std::string& arguments) {
    const auto made =
        nerim::test::runCommand({"sh", "-c", "convert " + arguments + " " + quoted(file.string())});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return file.string();
}

/// The bodies of the kitty graphics commands in a `script` recording.
std::vector<std::string> recordedKittyCommands(const fs::path& recording) {
    std::ifstream in(recording, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> commands;
    std::size_t at = 0;
    while ((at = text.find("\x1b_G", at)) != std::string::npos) {
        const std::size_t end = text.find("\x1b\\", at);
        if (end == std::string::npos) {
            break;
        }
        commands.push_back(text.substr(at + 3, end - at - 3));
        at = end + 2;
    }
    return commands;
}

/// The transmission medium of the first command that sends the image (`t=` of an a=T), or "d".
std::string imageMedium(const std::vector<std::string>& commands) {
    for (const std::string& body : commands) {
        const std::string control = body.substr(0, body.find(';'));
        if (control.find("a=T") == std::string::npos) {
            continue;
        }
        const auto at = control.find("t=");
        return at == std::string::npos ? "d" : control.substr(at + 2, 1);
    }
    return "";
}

class ImagePrograms : public LocalViewFixture {
protected:
    /// The local-process view running a shell: kitty's local media are on.
    void startLocalShell(QSize size = {640, 400}) {
        shown_ = &makeLocalView(size);
        local_->startProcess("/usr/bin/bash", {"--norc", "--noprofile", "-i"});
        waitForPrompt();
    }
    /// A plain view whose owner runs the shell and reports the cells' pixel size: kitty's
    /// media are the remote default, direct data only.
    void startShellWithoutLocalMedia() {
        shown_ = &makeView({640, 400});
        bridge_->view = view_;
        bridge_->reportsPixels = true;
        view_->setTerminalDelegate(bridge_);
        bridge_->process = std::make_unique<LocalProcess>(bridge_, std::make_shared<GuiExecutor>());
        bridge_->process->startProcess("/usr/bin/bash", {"--norc", "--noprofile", "-i"});
        waitForPrompt();
    }
    void waitForPrompt() {
        shown_->sendInput(
            std::string_view("PS1='$ '; export LANG=C.UTF-8 TERM=xterm-256color; echo ready\r"));
        ASSERT_TRUE(waitFor([&] { return screenShows(*shown_, "ready"); })) << screenDump(*shown_);
    }
    /// Types a command line after clearing the screen and printing one row, so the cursor
    /// starts the line's output on row 1, and waits for `done` at a row's start.
    void runLine(const std::string& line, const std::string& done) {
        shown_->sendInput("clear; echo above; " + line + "; echo " + done + "\r");
        ASSERT_TRUE(waitFor([&] { return rowStarting(*shown_, done) >= 0; }, 60'000))
            << screenDump(*shown_);
        timing_->advance(std::chrono::milliseconds(50));
    }
    QImage grabbed() const { return nerim::test::grabAtRatio(*window_, 1.0); }
    /// The top of a screen row in the grabbed picture.
    int rowTop(int row) const {
        return static_cast<int>(std::lround(row * shown_->cellDimension()->height));
    }
    /// An icat run under util-linux's script, recording what icat wrote. Its probe of the
    /// terminal may wait as long as the test does: on a loaded machine the answer can take
    /// longer than icat's own ten seconds, after which it gives up on images.
    std::string icat(const std::string& options, const std::string& picture) {
        return "TMPDIR=" + quoted(icatTemporary().string()) + " /usr/bin/script -q -e -f -O " +
               quoted(recording().string()) +
               " -c \"/usr/bin/kitty +kitten icat --stdin=no --align=left "
               "--detection-timeout=60 " +
               options + " " + quoted(picture) + "\"";
    }
    fs::path icatTemporary() {
        fs::path dir = folder_.path() / "icat-tmp";
        fs::create_directories(dir);
        return dir;
    }
    fs::path recording() const { return folder_.path() / "icat.rec"; }
    void TearDown() override {
        if (bridge_->process) {
            bridge_->process->terminate();
        }
        bridge_->view = nullptr;
        LocalViewFixture::TearDown();
    }

    TerminalView* shown_ = nullptr;
    std::shared_ptr<ProcessBridge> bridge_ = std::make_shared<ProcessBridge>();
};

struct IcatCase {
    const char* name;
    const char* options;
    const char* picture; // file name; its suffix picks the format
    bool localMedia;
    const char* medium; // how icat sent it: d direct, f file, t temporary file
    double scale = 1;   // the device-pixel ratio
};

class IcatInTheView : public ImagePrograms, public ::testing::WithParamInterface<IcatCase> {
protected:
    double scaleFactor() const override { return GetParam().scale; }
};

// A 60 x 40 green picture, shown at its pixel size in device pixels (icat scales only pictures
// wider than the window, and the pseudo-terminal's pixel size counts device pixels): its strips
// start at the cursor's column 0 and the prompt follows below them.
TEST_P(IcatInTheView, ShowsThePictureAtTheCursor) {
    const IcatCase& c = GetParam();
    const std::string picture =
        makePicture(folder_.path() / c.picture, "-size 60x40 xc:'rgb(0,255,0)' -quality 100");
    if (c.localMedia) {
        startLocalShell();
    } else {
        startShellWithoutLocalMedia();
    }
    runLine(icat(c.options, picture), "icat-done");

    const ScreenStrips strips = stripsOnScreen(*shown_);
    ASSERT_FALSE(strips.rows.empty()) << screenDump(*shown_);
    EXPECT_EQ(strips.first(), 1);
    EXPECT_EQ(strips.firstCol, 0);
    EXPECT_TRUE(strips.contiguous());
    const CellSize cell = *shown_->cellDimension();
    EXPECT_EQ(static_cast<int>(strips.rows.size()),
              static_cast<int>(std::ceil(40 / (cell.height * c.scale))));
    // The cursor moves below the picture; icat then ends its line.
    EXPECT_EQ(rowStarting(*shown_, "icat-done"), strips.last() + 2) << screenDump(*shown_);

    const ColourArea green =
        colourArea(nerim::test::grabAtRatio(*window_, c.scale), qRgb(0, 255, 0));
    EXPECT_EQ(green.box, QRect(0, static_cast<int>(std::lround(cell.height * c.scale)), 60, 40));
    EXPECT_EQ(green.pixels, 60 * 40);

    EXPECT_EQ(imageMedium(recordedKittyCommands(recording())), c.medium);
    EXPECT_TRUE(fs::is_empty(icatTemporary())) << "a temporary file icat made is deleted";
    EXPECT_TRUE(fs::exists(picture)) << "the picture itself is kept";
    saveShots(std::string("icat-") + c.name, true);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, IcatInTheView,
    ::testing::Values(
        IcatCase{"StreamPng", "--transfer-mode=stream", "green.png", true, "d"},
        IcatCase{"FilePng", "--transfer-mode=file", "green.png", true, "f"},
        IcatCase{"FileJpeg", "--transfer-mode=file", "green.jpg", true, "t"},
        IcatCase{"DetectPicksFile", "", "green.png", true, "f"},
        IcatCase{"DetectJpeg", "", "green.jpg", true, "t"},
        IcatCase{"StreamPngAtScale2", "--transfer-mode=stream", "green.png", true, "d", 2},
        IcatCase{"DetectJpegAtScale2", "", "green.jpg", true, "t", 2},
        // The file probe fails without local media, so icat streams.
        IcatCase{"DetectWithoutLocalMediaStreams", "", "green.png", false, "d"},
        IcatCase{"StreamJpegWithoutLocalMedia", "--transfer-mode=stream", "green.jpg", false, "d"}),
    [](const auto& info) { return std::string(info.param.name); });

// chafa (f=32 with c and r), timg (f=100), icat (f=100) and img2sixel (a photograph, for the
// screenshot) one below the other; less then takes the alternate screen and gives it back: the
// normal screen's strips and pixels are as before.
TEST_F(ImagePrograms, ImagesStayAfterLessLeavesTheAlternateScreen) {
    const std::string red = makePicture(folder_.path() / "red.png", "-size 64x64 xc:red");
    const std::string blue = makePicture(folder_.path() / "blue.png", "-size 64x64 xc:blue");
    const std::string green =
        makePicture(folder_.path() / "green.png", "-size 60x40 xc:'rgb(0,255,0)'");
    const std::string photo =
        makePicture(folder_.path() / "photo.png", "-size 160x96 -seed 3 plasma: -depth 8");
    const fs::path text = folder_.path() / "text.txt";
    {
        std::ofstream out(text);
        for (int i = 0; i < 200; ++i) {
            out << "paged line " << i << "\n";
        }
    }
    startLocalShell({640, 640});
    runLine("/usr/bin/chafa -f kitty --size 10x5 " + quoted(red) + "; /usr/bin/timg -pk -g10x5 " +
                quoted(blue) + "; " + icat("", green) + "; /usr/bin/img2sixel " + quoted(photo),
            "images-done");
    const ScreenStrips before = stripsOnScreen(*shown_);
    const QImage shown = grabbed();
    const ColourArea reds = colourArea(shown, qRgb(255, 0, 0));
    const ColourArea blues = colourArea(shown, qRgb(0, 0, 255));
    const ColourArea greens = colourArea(shown, qRgb(0, 255, 0));
    // Each program's picture, one below the other.
    const CellSize cell = *shown_->cellDimension();
    const int boxSide = static_cast<int>(std::min(10 * cell.width, 5 * cell.height));
    EXPECT_GT(reds.pixels, boxSide * boxSide / 2) << "chafa's picture";
    EXPECT_GT(blues.pixels, boxSide * boxSide / 2) << "timg's picture";
    EXPECT_EQ(greens.pixels, 60 * 40) << "icat's picture";
    EXPECT_LT(reds.box.bottom(), blues.box.top());
    EXPECT_LT(blues.box.bottom(), greens.box.top());
    ASSERT_FALSE(before.rows.empty()) << screenDump(*shown_);
    saveShots("images-before-less", true);

    shown_->sendInput("TERM=xterm-256color /usr/bin/less " + quoted(text.string()) + "\r");
    ASSERT_TRUE(waitFor([&] {
        return shown_->emulator().isCurrentBufferAlternate() &&
               screenShows(*shown_, "paged line 0");
    })) << screenDump(*shown_);
    EXPECT_EQ(colourArea(grabbed(), qRgb(0, 255, 0)).pixels, 0) << "less covers the pictures";
    shown_->sendInput(std::string_view("q"));
    ASSERT_TRUE(waitFor([&] {
        return !shown_->emulator().isCurrentBufferAlternate() &&
               rowStarting(*shown_, "$ ") > before.last();
    })) << screenDump(*shown_);
    timing_->advance(std::chrono::milliseconds(50));

    const ScreenStrips after = stripsOnScreen(*shown_);
    EXPECT_EQ(after.rows, before.rows);
    EXPECT_EQ(after.count, before.count);
    const QImage back = grabbed();
    EXPECT_EQ(colourArea(back, qRgb(255, 0, 0)).box, reds.box);
    EXPECT_EQ(colourArea(back, qRgb(0, 0, 255)).box, blues.box);
    EXPECT_EQ(colourArea(back, qRgb(0, 255, 0)).box, greens.box);
    saveShots("images-after-less", true);
}

// img2sixel's picture (red left half, blue right half) at the cursor, at its pixel size, with
// the cursor below it.
TEST_F(ImagePrograms, Img2sixelShowsThePictureAtTheCursor) {
    const std::string picture = makePicture(folder_.path() / "halves.png",
                                            "-size 48x64 xc:red -size 48x64 xc:blue +append");
    startLocalShell();
    runLine("/usr/bin/img2sixel " + quoted(picture), "sixel-done");
    const ScreenStrips strips = stripsOnScreen(*shown_);
    ASSERT_FALSE(strips.rows.empty()) << screenDump(*shown_);
    EXPECT_EQ(strips.first(), 1);
    EXPECT_EQ(strips.firstCol, 0);
    EXPECT_TRUE(strips.contiguous());
    const CellSize cell = *shown_->cellDimension();
    EXPECT_EQ(static_cast<int>(strips.rows.size()), static_cast<int>(std::ceil(64 / cell.height)));
    EXPECT_EQ(rowStarting(*shown_, "sixel-done"), strips.last() + 1) << screenDump(*shown_);
    const QImage image = grabbed();
    EXPECT_EQ(colourArea(image, qRgb(255, 0, 0)).box, QRect(0, rowTop(1), 48, 64));
    EXPECT_EQ(colourArea(image, qRgb(0, 0, 255)).box, QRect(48, rowTop(1), 48, 64));
    EXPECT_EQ(colourArea(image, qRgb(255, 0, 0)).pixels, 48 * 64);
    saveShots("img2sixel", true);
}

} // namespace
} // namespace brisel::testing
