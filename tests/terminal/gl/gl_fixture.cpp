/*
 * Builds what the terminal GL tests run on: a current OpenGL context, an emulator with its text
 * layout, and a renderer over both. A GlScreen makes its context first, then its host, and adds
 * the renderer only if the context produced a device. From then on bytes enter through feed(), and
 * row() turns one line of the resulting screen into draw data.
 */
#include "gl_fixture.h"

#include <QByteArray>
#include <QSurfaceFormat>
#include <string>
#include <vector>

#include <support/gl_drivers.h>

namespace brisel::testing {

void ensureGuiApplication() {
    if (QGuiApplication::instance() != nullptr) {
        return;
    }
    // QGuiApplication keeps a reference to argc and to the argv array, so they must live as long
    // as the application; locals would dangle after the return.
    static int argc = 1;
    static char name[] = "terminal_gl_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

GlContext::GlContext(GlDeviceOptions options) {
    ensureGuiApplication();
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    surface_ = std::make_unique<QOffscreenSurface>();
    surface_->setFormat(format);
    surface_->create();
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(format);
    // Either failure leaves device_ null, which valid() reports; nothing is thrown.
    if (!context_->create() || !context_->makeCurrent(surface_.get())) {
        return;
    }
    nerim::test::keepGlDriversLoaded();
    device_ = GlDevice::make(*context_, options);
}

// A test may end with the context released and handles still queued, so it is made current again
// before the drain.
GlContext::~GlContext() {
    if (context_) {
        makeCurrent();
        if (device_) {
            device_->drainDeletions();
        }
    }
}

void GlContext::makeCurrent() {
    context_->makeCurrent(surface_.get());
}

GlScreenHost::GlScreenHost(int cols, int rows, int fontPixels) {
    ensureGuiApplication();
    TerminalOptions o = TerminalOptions::defaultOptions();
    o.cols = cols;
    o.rows = rows;
    TerminalServices services;
    services.imageHooks = images_;
    terminal_ = std::make_unique<Terminal>(delegate_, std::move(o), std::move(services));
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(fontPixels);
    layout_ = std::make_unique<TerminalTextLayout>(fonts_, *this, font, foreground, background);
    layout_->fontsChanged(); // the cell size; the frame is still empty, so no resize
    // Starts the count at zero, whatever redraws the layout set-up asked for.
    redraws = 0;
    // With the fallback cell, 20 columns by 4 rows give bounds of 160 by 64.
    const CellSize cell = layout_->cellDimension().value_or(CellSize{8, 16});
    bounds = QSizeF(cell.width * cols, cell.height * rows);
}

GlScreenHost& GlScreenHost::feed(std::string_view bytes) {
    terminal_->feed(bytes);
    return *this;
}

GlScreen::GlScreen(int cols, int rows, int fontPixels, GlDeviceOptions options)
    : gl(options), host(std::make_shared<GlScreenHost>(cols, rows, fontPixels)) {
    if (gl.valid()) {
        renderer = GlTerminalRenderer::make(gl.device(), host, AtlasLog{});
    }
}

RowDrawData GlScreen::row(int screenRow, double scale) {
    return renderer->buildRowDrawData(host->screen().screenRow(screenRow).bufferRow, scale);
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    // The explicit size keeps zero bytes, where a terminated string would end early.
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<qsizetype>(bytes.size()));
    return raw.toBase64().toStdString();
}

std::string kittyCommand(std::string_view keys, std::string_view payload) {
    std::string out = "\x1b_G";
    out.append(keys);
    // Keys "a=T" with payload "AAAA" give "a=T;AAAA" between the markers; without a payload the
    // semicolon is left out too.
    if (!payload.empty()) {
        out.push_back(';');
        out.append(payload);
    }
    out.append("\x1b\\");
    return out;
}

std::vector<std::uint8_t> readRgba(GlDevice& device, const GlTexture& texture) {
    return device.readTexture(texture, GlPixelFormat::rgba8);
}

} // namespace brisel::testing
