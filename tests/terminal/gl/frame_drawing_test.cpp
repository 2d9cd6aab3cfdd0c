// Whole frames drawn by the renderer into a framebuffer of a real context: admission, the
// drawing scale, the clear colour, the blink timer, the rebuild passes and the frame's pooled
// buffers. The GL work's state is read from its fence, or scripted where a test needs a frame
// to stay in flight (the software rasterizer finishes every frame at once).
#include <QOpenGLFramebufferObject>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <QOpenGLFunctions_3_3_Core>
#include <gtest/gtest.h>

#include <terminal/render/gl/gl_terminal_renderer.h>

#include "gl_fixture.h"
#include "recovery_clock.h"

namespace brisel {
namespace {

using Status = GlTrackedCommandBufferStatus;

class FrameDrawingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl.valid()) {
            GTEST_SKIP() << "no OpenGL 3.3 core context can be made on this display";
        }
        host->background = QColor(10, 20, 30);
        host->foreground = QColor(200, 210, 220);
    }

    void makeRenderer(bool scripted = false) {
        GlRendererOptions options;
        options.clock = clock;
        options.scheduler = scheduler;
        if (scripted) {
            options.scriptedCommandBuffer = [this] {
                return std::pair{scriptedStatus, scriptedError};
            };
        }
        GlRendererCallbacks callbacks;
        callbacks.canPresentFrames = [] { return true; };
        callbacks.becameIdle = [this] { ++idles; };
        renderer =
            GlTerminalRenderer::create(gl.device(), host, std::move(options), std::move(callbacks),
                                       [this](AtlasLogLevel level, const std::string& line) {
                                           logLines.emplace_back(level, line);
                                       });
    }

    QSize pixels(double scale) const {
        return QSize(static_cast<int>(std::lround(host->bounds.width() * scale)),
                     static_cast<int>(std::lround(host->bounds.height() * scale)));
    }

    /// One frame into a fresh framebuffer of the view's size at `scale`.
    bool drawFrame(double scale = 1) {
        fbo = std::make_unique<QOpenGLFramebufferObject>(pixels(scale));
        GlDrawTarget target;
        target.framebuffer = fbo->handle();
        target.pixelSize = fbo->size();
        return renderer->draw(target);
    }
    /// Waits for the frame's GL work, then completes it.
    void finish() {
        gl.device()->gl().glFinish();
        renderer->pollFrames();
        EXPECT_FALSE(renderer->frameInFlight());
    }
    QImage image() {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(fbo->width() * fbo->height() * 4));
        auto& f = gl.device()->gl();
        f.glBindFramebuffer(GL_FRAMEBUFFER, fbo->handle());
        f.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        f.glReadPixels(0, 0, fbo->width(), fbo->height(), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        f.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Rows bottom first: flipped into a top-first image.
        QImage img(fbo->size(), QImage::Format_RGBA8888);
        const auto rowBytes = static_cast<std::size_t>(fbo->width()) * 4;
        for (int y = 0; y < fbo->height(); ++y) {
            std::memcpy(img.scanLine(fbo->height() - 1 - y),
                        rgba.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
        }
        return img.convertToFormat(QImage::Format_ARGB32);
    }
    int pixelsOf(const QImage& img, QColor color) const {
        int n = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                n += img.pixelColor(x, y) == color ? 1 : 0;
            }
        }
        return n;
    }

    testing::GlContext gl;
    std::shared_ptr<testing::GlScreenHost> host =
        std::make_shared<testing::GlScreenHost>(20, 4, 13);
    std::shared_ptr<testing::TestRecoveryClock> clock =
        std::make_shared<testing::TestRecoveryClock>();
    std::shared_ptr<testing::TestRecoveryScheduler> scheduler =
        std::make_shared<testing::TestRecoveryScheduler>(clock);
    std::unique_ptr<GlTerminalRenderer> renderer;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    Status scriptedStatus = Status::committed;
    std::optional<std::string> scriptedError;
    std::vector<std::pair<AtlasLogLevel, std::string>> logLines;
    int idles = 0;
};

TEST_F(FrameDrawingTest, AFrameClearsToTheBackgroundAndDrawsTheText) {
    makeRenderer();
    host->feed("\x1b[?25lHello");
    // A margin beyond the cells shows the clear colour.
    const QSizeF grid = host->bounds;
    host->bounds += QSizeF(7, 5);
    ASSERT_TRUE(drawFrame());
    const QImage img = image();
    EXPECT_EQ(img.pixelColor(img.width() - 1, img.height() - 1), host->background);
    EXPECT_EQ(img.pixelColor(img.width() - 1, 0), host->background);
    // The first row holds the text; the others are one colour.
    const int rowHeight = static_cast<int>(grid.height()) / 4;
    const QColor cell = img.pixelColor(0, static_cast<int>(grid.height()) - 1);
    int inked = 0;
    for (int y = 0; y < static_cast<int>(grid.height()); ++y) {
        for (int x = 0; x < static_cast<int>(grid.width()); ++x) {
            if (y >= rowHeight) {
                ASSERT_EQ(img.pixelColor(x, y), cell) << x << "," << y;
            } else {
                inked += img.pixelColor(x, y) != cell ? 1 : 0;
            }
        }
    }
    EXPECT_GT(inked, 20);
    finish();
    EXPECT_TRUE(renderer->frameCoordinator().isIdle());
}

TEST_F(FrameDrawingTest, ReverseVideoClearsToTheForeground) {
    makeRenderer();
    host->feed("\x1b[?25l\x1b[?5h");
    host->background = host->foreground; // the view's effective background in reverse video
    host->bounds += QSizeF(7, 5);
    ASSERT_TRUE(drawFrame());
    const QImage img = image();
    EXPECT_EQ(img.pixelColor(img.width() - 1, img.height() - 1), host->foreground);
}

TEST_F(FrameDrawingTest, TheScaleIsAtLeastOne) {
    struct Case {
        std::optional<double> overrideScale;
        double window;
        double expected;
    };
    makeRenderer();
    for (const Case c : {Case{0.5, 2, 1}, Case{std::nullopt, 2, 2}, Case{std::nullopt, 0, 1},
                         Case{1.5, 1, 1.5}, Case{std::nan(""), 2, 1}}) {
        host->scaleOverride = c.overrideScale;
        host->windowScale = c.window;
        ASSERT_TRUE(drawFrame(std::max(1.0, c.window)));
        EXPECT_EQ(renderer->lastScale(), c.expected);
        finish();
    }
}

TEST_F(FrameDrawingTest, AFrameInFlightRefusesTheNextDrawWithoutTouchingTheBlinkState) {
    makeRenderer(true);
    ASSERT_TRUE(drawFrame());
    EXPECT_TRUE(renderer->cursorBlinkTimerRunning());
    host->feed("\x1b[6 q"); // steady bar: the next admitted frame stops the timer
    renderer->pollFrames();
    EXPECT_TRUE(renderer->frameInFlight());
    EXPECT_FALSE(drawFrame());
    EXPECT_TRUE(renderer->cursorBlinkTimerRunning());
    scriptedStatus = Status::completed;
    renderer->pollFrames();
    EXPECT_FALSE(renderer->frameInFlight());
    ASSERT_TRUE(drawFrame());
    EXPECT_FALSE(renderer->cursorBlinkTimerRunning());
    EXPECT_TRUE(renderer->cursorBlinkOn());
}

TEST_F(FrameDrawingTest, TheCursorBlinksOnlyWithABlinkingVisibleStyleAndFocus) {
    struct Case {
        const char* name;
        const char* feed;
        bool focused;
        bool tracksFocus;
        bool blinks;
    };
    for (const Case c : {Case{"blinking block", "\x1b[1 q", true, true, true},
                         Case{"blinking bar", "\x1b[5 q", true, true, true},
                         Case{"steady bar", "\x1b[6 q", true, true, false},
                         Case{"hidden", "\x1b[1 q\x1b[?25l", true, true, false},
                         Case{"unfocused", "\x1b[3 q", false, true, false},
                         Case{"focus not tracked", "\x1b[3 q", false, false, true}}) {
        SCOPED_TRACE(c.name);
        host = std::make_shared<testing::GlScreenHost>(20, 4, 13);
        makeRenderer();
        host->feed(c.feed);
        host->focused = c.focused;
        host->tracksFocus = c.tracksFocus;
        ASSERT_TRUE(drawFrame());
        EXPECT_EQ(renderer->cursorBlinkTimerRunning(), c.blinks);
    }
}

TEST_F(FrameDrawingTest, FrameBuffersReturnToThePoolOnlyWhenTheFenceSignals) {
    makeRenderer(true);
    host->bufferingMode = GlBufferingMode::perFrameAggregated;
    host->feed("pooled lists");
    ASSERT_TRUE(drawFrame());
    const std::size_t used = renderer->bufferPool().frameBuffers().size();
    ASSERT_GT(used, 0u);
    renderer->pollFrames();
    EXPECT_EQ(renderer->bufferPool().idleCount(4096), 0u);
    scriptedStatus = Status::completed;
    renderer->pollFrames();
    EXPECT_EQ(renderer->bufferPool().idleCount(4096), std::min<std::size_t>(used, 4));
    // The next frame reuses them instead of asking for new ones.
    ASSERT_TRUE(drawFrame());
    EXPECT_EQ(renderer->bufferPool().idleCount(4096),
              std::min<std::size_t>(used, 4) - std::min<std::size_t>(used, 4));
}

TEST_F(FrameDrawingTest, AFailedFrameIsReportedToTheCoordinator) {
    std::vector<GlRendererRecoveryReport> reports;
    makeRenderer(true);
    renderer->setRecoveryHandler(
        [&](const GlRendererRecoveryReport& report) { reports.push_back(report); });
    ASSERT_TRUE(drawFrame());
    scriptedStatus = Status::error;
    scriptedError = "The OpenGL context was reset (guilty).";
    renderer->pollFrames();
    // The report is queued to the event loop.
    QCoreApplication::processEvents();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].commandBufferStatus, Status::error);
    EXPECT_EQ(reports[0].commandBufferError, scriptedError);
}

TEST_F(FrameDrawingTest, AnAtlasThatChangesInEveryBuildIsRebuiltFiveTimesThenFrozen) {
    // The smallest atlas cannot hold this screen of large distinct glyphs, so every build
    // resets it.
    ::setenv("BRISEL_ATLAS_MAX", "256", 1);
    host = std::make_shared<testing::GlScreenHost>(20, 6, 40);
    makeRenderer();
    ::unsetenv("BRISEL_ATLAS_MAX");
    host->feed("ABCDEFGHIJKLMNOPQRST\r\nabcdefghijklmnopqrst\r\n0123456789@#$%&*+=?!\r\n"
               "UVWXYZuvwxyz()[]{}<>\r\n~^;:,._-|/\\'\"`");
    ASSERT_TRUE(drawFrame());
    EXPECT_EQ(renderer->rebuildPassesLastFrame(), 5);
    std::vector<std::string> info;
    int faults = 0;
    for (const auto& [level, line] : logLines) {
        if (level == AtlasLogLevel::info && line.starts_with("glyph atlas changed")) {
            info.push_back(line);
        }
        faults += line == "glyph working set exceeds max atlas capacity; some glyphs will be "
                          "skipped this frame"
                      ? 1
                      : 0;
    }
    ASSERT_EQ(info.size(), 5u);
    EXPECT_EQ(info[0], "glyph atlas changed during frame build; rebuild pass 1/5");
    EXPECT_EQ(info[4], "glyph atlas changed during frame build; rebuild pass 5/5");
    EXPECT_EQ(faults, 1);
    EXPECT_FALSE(renderer->caches().grayscaleAtlas().frozen());
    EXPECT_FALSE(renderer->caches().colorAtlas().frozen());
}

TEST_F(FrameDrawingTest, ADrawWithoutAUsableFramebufferIsAbandoned) {
    makeRenderer();
    GlDrawTarget target;
    target.contextValid = false;
    target.pixelSize = QSize(10, 10);
    EXPECT_FALSE(renderer->draw(target));
    EXPECT_TRUE(renderer->frameCoordinator().isIdle());
    // An abandoned frame retries after the first back-off step.
    EXPECT_EQ(scheduler->pendingDelays().back(), 0.016);
}

} // namespace
} // namespace brisel

namespace brisel {
namespace {

std::vector<std::string>* profileLines = nullptr;

void captureProfile(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (profileLines != nullptr && context.category != nullptr &&
        std::string_view(context.category) == "brisel.GlProfile") {
        profileLines->push_back(message.toStdString());
    }
}

TEST_F(FrameDrawingTest, WithProfilingOnEveryDrawWritesItsIntervals) {
    ::setenv("BRISEL_PROFILE", "1", 1);
    if (!glProfilingEnabled()) {
        GTEST_SKIP() << "the profiling switch was read before this test set it (one process "
                        "for several tests)";
    }
    std::vector<std::string> lines;
    profileLines = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(captureProfile);
    makeRenderer();
    host->feed("profiled");
    const bool drawn = drawFrame();
    qInstallMessageHandler(previous);
    profileLines = nullptr;
    ASSERT_TRUE(drawn);
    for (const char* name : {"Gl.Draw", "Gl.CurrentDrawable", "Gl.RenderPass", "Gl.BuildDrawData",
                             "Gl.Encode", "Gl.Commit"}) {
        const std::string prefix = std::string(name) + " end duration=";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.starts_with(prefix);
        })) << name;
    }
}

// A framebuffer that keeps its contents shows an unchanged frame's picture again without
// drawing it; every change of what the frame shows draws anew, and the picture then equals
// one drawn into a fresh framebuffer.
/// One change to the screen, then a frame into a framebuffer that keeps its contents.
struct KeptStep {
    const char* name;
    std::function<void(testing::GlScreenHost&)> change;
    bool reused = false;
    /// Rows the frame built at most (-1: any).
    int built = -1;
    /// Cell rows' worth of pixel rows the frame drew at most (-1: any; `whole`: the drawable).
    int drawnRows = -1;
};
constexpr int whole = 1000;

class KeptFrameTest : public FrameDrawingTest {
protected:
    /// As the view's display pass does: the rows whose lines the emulator changed are built
    /// again (a scroll only moves its lines).
    void markChangedRows() {
        Terminal& terminal = host->emulator();
        const auto changed = terminal.scrollInvariantDirtyRange();
        terminal.clearDirtyRange();
        if (!changed) {
            return;
        }
        const BufferRow top = terminal.screen().topRow();
        const BufferRow first = std::max(BufferRow(changed->first), top);
        const BufferRow last = std::min(BufferRow(changed->second), top + terminal.rows() - 1);
        if (first > last) {
            return;
        }
        std::pair<BufferRow, BufferRow> rows{first, last};
        if (host->dirtyRange) {
            rows = {std::min(rows.first, host->dirtyRange->first),
                    std::max(rows.second, host->dirtyRange->second)};
        }
        host->dirtyRange = rows;
    }
    /// Every step's picture must equal the same frame drawn whole, every row built anew, by a
    /// second renderer into a fresh framebuffer. With `markedAsTheView`, the rows the emulator
    /// reports changed are marked for rebuilding first, as the view marks them; the counts of
    /// rows built and drawn are checked where `checkCounts` says.
    void run(std::span<const KeptStep> steps, bool markedAsTheView = false,
             bool checkCounts = true) {
        makeRenderer();
        std::unique_ptr<GlTerminalRenderer> reference = std::move(renderer);
        makeRenderer();
        std::unique_ptr<QOpenGLFramebufferObject> kept;
        const double rowPixels =
            host->bounds.height() / static_cast<double>(host->emulator().rows());
        for (const KeptStep& step : steps) {
            SCOPED_TRACE(step.name);
            step.change(*host);
            if (markedAsTheView) {
                markChangedRows();
            }
            // The framebuffer is kept while the scale is; the override draws at the view's size.
            if (!kept) {
                kept = std::make_unique<QOpenGLFramebufferObject>(pixels(1));
            }
            GlDrawTarget target;
            target.framebuffer = kept->handle();
            target.pixelSize = kept->size();
            target.keepsContents = true;
            ASSERT_TRUE(renderer->draw(target));
            EXPECT_EQ(renderer->lastFrameReused(), step.reused);
            if (step.built >= 0 && checkCounts) {
                EXPECT_LE(renderer->rowsBuiltLastFrame(), step.built);
            }
            const int drawn = renderer->lastFrameDrawnHeight();
            const int drawable = pixels(host->scaleOverride.value_or(1)).height();
            if (step.drawnRows == whole) {
                EXPECT_EQ(drawn, drawable);
            } else if (step.drawnRows >= 0 && checkCounts) {
                EXPECT_LE(drawn,
                          std::ceil(step.drawnRows * rowPixels * host->scaleOverride.value_or(1)))
                    << "of " << drawable;
            }
            finish();
            std::swap(fbo, kept);
            const QImage shown = image();
            std::swap(fbo, kept);
            std::swap(renderer, reference);
            renderer->clearRowCache();
            ASSERT_TRUE(drawFrame());
            EXPECT_FALSE(renderer->lastFrameReused());
            finish();
            std::swap(renderer, reference);
            const QImage full = image();
            EXPECT_TRUE(shown == full);
            if (shown != full && std::getenv("NERIM_TEST_ARTIFACTS") != nullptr) {
                const std::string base =
                    std::string(std::getenv("NERIM_TEST_ARTIFACTS")) + "/" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                    step.name;
                shown.save(QString::fromStdString(base + "-kept.png"));
                full.save(QString::fromStdString(base + "-whole.png"));
            }
        }
    }
};

TEST_F(KeptFrameTest, AnUnchangedFrameKeepsItsPictureAndEveryChangeDrawsAgain) {
    host->feed("\x1b[?25lHello");
    const KeptStep steps[] = {
        {"first frame", [](testing::GlScreenHost&) {}, false, -1, whole},
        {"unchanged", [](testing::GlScreenHost&) {}, true, -1, 0},
        {"text", [](testing::GlScreenHost& h) { h.feed("\x1b[2;1H\x1b[31mred"); }, false},
        {"unchanged after text", [](testing::GlScreenHost&) {}, true},
        {"cursor shown", [](testing::GlScreenHost& h) { h.feed("\x1b[?25h"); }, false},
        {"cursor moved", [](testing::GlScreenHost& h) { h.feed("\x1b[3;5H"); }, false},
        {"background", [](testing::GlScreenHost& h) { h.background = QColor(40, 0, 0); }, false, -1,
         whole},
        // The lines that stay are drawn from their lists of before, moved up two rows.
        {"scroll", [](testing::GlScreenHost& h) { h.feed("\x1b[4;1H\r\n\r\nnext"); }, false, 2},
        {"scale override", [](testing::GlScreenHost& h) { h.scaleOverride = 2; }, false, -1, whole},
        {"unchanged at the override", [](testing::GlScreenHost&) {}, true},
    };
    run(steps);
}

TEST_F(KeptFrameTest, OverTheKeptPictureOnlyWhatChangedIsDrawn) {
    // Six rows with text in each, the cursor steady; tall marks and a wide emoji reach into
    // the rows around theirs.
    const KeptStep steps[] = {
        {"first frame", [](testing::GlScreenHost&) {}, false, -1, whole},
        {"a letter typed", [](testing::GlScreenHost& h) { h.feed("!"); }, false, 1, 2},
        {"the cursor moved", [](testing::GlScreenHost& h) { h.feed("\x1b[2;3H"); }, false, 0, 3},
        {"one line scrolled", [](testing::GlScreenHost& h) { h.feed("\x1b[6;1H\r\nseven"); }, false,
         1, 3},
        {"three lines scrolled",
         [](testing::GlScreenHost& h) { h.feed("\r\neight\r\nnine\r\nten"); }, false, 3, 5},
        {"marks above a letter",
         [](testing::GlScreenHost& h) { h.feed("\x1b[4;8Ha\u0301\u0302\u0303\u0304\u0306\u0307"); },
         false, 1, 4},
        {"scrolled under the marks", [](testing::GlScreenHost& h) { h.feed("\x1b[6;1H\r\n"); },
         false, 1, 4},
        {"a wide emoji", [](testing::GlScreenHost& h) { h.feed("\x1b[5;2H\U0001F600"); }, false, 1,
         4},
        {"scrolled under the emoji",
         [](testing::GlScreenHost& h) { h.feed("\x1b[6;1H\r\neleven"); }, false, 1, 4},
        // A region scroll moves its lines in the buffer: they are built again, the rest kept.
        {"a region scrolled",
         [](testing::GlScreenHost& h) { h.feed("\x1b[2;5r\x1b[5;1H\r\nin region\x1b[r"); }, false},
        {"a region scrolled down",
         [](testing::GlScreenHost& h) { h.feed("\x1b[1;4r\x1b[H\x1bM\x1b[r"); }, false},
        {"selection",
         [](testing::GlScreenHost& h) {
             const BufferRow top = h.emulator().screen().topRow();
             h.selection = ViewSelection{{2, (top + 2).value()}, {6, (top + 3).value()}};
             h.dirtyRange = std::pair{top + 2, top + 3};
         },
         false, 2, 3},
        // With the cursor hidden, nothing new is drawn where old text was.
        {"the cursor hidden and the selection gone",
         [](testing::GlScreenHost& h) {
             h.feed("\x1b[?25l");
             h.selection.reset();
             h.dirtyRange = std::pair{BufferRow(0), BufferRow(1000)};
         },
         false},
        {"text on two rows",
         [](testing::GlScreenHost& h) { h.feed("\x1b[3;1Hthird\x1b[6;1Hlast"); }, false, 2},
        {"a line erased", [](testing::GlScreenHost& h) { h.feed("\x1b[3;1H\x1b[2K"); }, false, 1,
         2},
        {"a blank line scrolled in", [](testing::GlScreenHost& h) { h.feed("\x1b[6;1H\r\n"); },
         false, 1, 2},
        {"the screen cleared and written",
         [](testing::GlScreenHost& h) { h.feed("\x1b[H\x1b[2Ja\r\nb\r\nc\r\nd\r\ne\r\nf"); },
         false},
        {"unchanged", [](testing::GlScreenHost&) {}, true, 0, 0},
    };
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "rows marked as the view marks them" : "rows left unmarked");
        // The layout's background is the view's: blank cells draw nothing.
        host = std::make_shared<testing::GlScreenHost>(20, 6, 13);
        host->feed("\x1b[2 qone\r\ntwo \x1b[44mblue\x1b[m\r\nthree\r\nfour\r\nfive\r\nsix");
        // The emulator marks one range from the first to the last row it touched: the cursor
        // jumps of these steps mark the rows between them too.
        run(steps, marked, !marked);
    }
}

TEST_F(KeptFrameTest, OutputAtTheBottomBuildsAndDrawsOnlyItsLines) {
    host = std::make_shared<testing::GlScreenHost>(20, 6, 13);
    host->feed("\x1b[2 q$ cat\r\none\r\ntwo\r\nthree\r\nfour\r\nfive");
    const KeptStep steps[] = {
        {"first frame", [](testing::GlScreenHost&) {}, false, -1, whole},
        {"a line out", [](testing::GlScreenHost& h) { h.feed("\r\nsix"); }, false, 2, 3},
        {"another", [](testing::GlScreenHost& h) { h.feed("\r\nseven"); }, false, 2, 3},
        {"two at once", [](testing::GlScreenHost& h) { h.feed("\r\neight\r\nnine"); }, false, 3, 4},
        {"a letter typed", [](testing::GlScreenHost& h) { h.feed("!"); }, false, 1, 2},
        {"a blank line", [](testing::GlScreenHost& h) { h.feed("\r\n"); }, false, 2, 3},
    };
    run(steps, true);
}

TEST_F(KeptFrameTest, AScreenMarkedWholeIsBuiltAgainWithAFullScrollback) {
    // Lines dropped off the full list move every line's index: the marks and the kept rows
    // must still find their lines.
    host = std::make_shared<testing::GlScreenHost>(20, 6, 13);
    host->emulator().changeScrollback(4);
    for (int i = 0; i < 30; ++i) {
        host->feed("\r\nline " + std::to_string(i));
    }
    ASSERT_GT(host->emulator().buffer().linesTop(), 0);
    const KeptStep steps[] = {
        {"first frame", [](testing::GlScreenHost&) {}, false, -1, whole},
        {"the colours changed",
         [](testing::GlScreenHost& h) {
             h.foreground = QColor(250, 120, 0);
             h.emulator().markScreenDirty();
         },
         false, 6},
        {"a line out", [](testing::GlScreenHost& h) { h.feed("\r\nmore"); }, false, 2, 3},
        {"another", [](testing::GlScreenHost& h) { h.feed("\r\nand more"); }, false, 2, 3},
    };
    run(steps, true);
}

} // namespace
} // namespace brisel
