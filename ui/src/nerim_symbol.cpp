/*
 * Turns symbol names into tinted pixmaps and icons. A request passes through the cache in pixmap,
 * then render, which finds the name in the table and takes the drawing from the icon theme or the
 * embedded SVG files, and the result is recoloured and cached. Sizes are logical until pixmap
 * multiplies them by the device ratio; render and drawSvg work in device pixels. The application
 * icon goes its own way, keeping its original colours and skipping the table and the cache.
 */
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <array>

#include <core/platform/embedded_file.h>
#include <ui/nerim_symbol.h>

// Generated from data/symbols/*.svg and data/icons/nerim-shell.svg.
std::span<const nerim::EmbeddedFile> nerimSymbolDrawings();

namespace nerim {
namespace {

// The first name is what callers ask for and also names the embedded SVG; the second is the icon
// theme's name. Several symbols may share a theme icon, as "folder" and "folder.fill" do, while
// their embedded drawings are looked up separately. The array size must follow the number of rows.
constexpr std::array<NerimSymbolName, 56> symbols{{
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"arrow.down", "go-down-symbolic"},
    {"arrow.left.arrow.right", "network-transmit-receive-symbolic"},
    {"arrow.right.to.line", "go-last-symbolic"},
    {"arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic"},
    {"arrow.up", "go-up-symbolic"},
    {"arrow.up.right.square", "send-to-symbolic"},
    {"bolt.horizontal.fill", "network-transmit-symbolic"},
    {"cable.connector", "network-wired-symbolic"},
    {"checkmark", "object-select-symbolic"},
    {"checkmark.shield", "security-high-symbolic"},
    {"checkmark.shield.fill", "security-high-symbolic"},
    {"chevron.down", "pan-down-symbolic"},
    {"chevron.left", "pan-start-symbolic"},
    {"chevron.right", "pan-end-symbolic"},
    {"chevron.up", "pan-up-symbolic"},
    {"desktopcomputer", "computer-symbolic"},
    {"doc.on.doc", "edit-copy-symbolic"},
    {"doc.text", "text-x-generic-symbolic"},
    {"doc.text.magnifyingglass", "edit-find-symbolic"},
    {"ellipsis.circle", "view-more-symbolic"},
    {"exclamationmark.shield", "security-low-symbolic"},
    {"exclamationmark.shield.fill", "security-low-symbolic"},
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"eye", "view-reveal-symbolic"},
    {"folder", "folder-symbolic"},
    {"folder.badge.plus", "folder-new-symbolic"},
    {"folder.fill", "folder-symbolic"},
    {"gearshape.fill", "emblem-system-symbolic"},
    {"hourglass", "content-loading-symbolic"},
    {"house", "go-home-symbolic"},
    {"info.circle", "dialog-information-symbolic"},
    {"info.circle.fill", "dialog-information-symbolic"},
    {"key", "dialog-password-symbolic"},
    {"key.fill", "dialog-password-symbolic"},
    {"link", "insert-link-symbolic"},
    {"network.slash", "network-offline-symbolic"},
    {"pencil", "document-edit-symbolic"},
    {"play.fill", "media-playback-start-symbolic"},
    {"plus", "list-add-symbolic"},
    {"point.3.filled.connected.trianglepath.dotted", "network-workgroup-symbolic"},
    {"rectangle.on.rectangle.slash", "window-close-symbolic"},
    {"rectangle.portrait.and.arrow.right", "system-log-out-symbolic"},
    {"server.rack", "network-server-symbolic"},
    {"sidebar.left", "sidebar-show-symbolic"},
    {"square.and.arrow.down", "document-save-symbolic"},
    {"square.and.arrow.up", "document-send-symbolic"},
    {"stop.circle", "media-playback-stop-symbolic"},
    {"stop.fill", "media-playback-stop-symbolic"},
    {"terminal", "utilities-terminal-symbolic"},
    {"terminal.fill", "utilities-terminal-symbolic"},
    // Touch ID stands for the polkit confirmation on Linux.
    {"touchid", "auth-fingerprint-symbolic"},
    {"trash", "user-trash-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"xmark.circle", "process-stop-symbolic"},
}};

const NerimSymbolName* findSymbol(std::string_view name) {
    for (const auto& symbol : symbols) {
        if (symbol.name == name) {
            return &symbol;
        }
    }
    return nullptr;
}

QImage drawSvg(std::string_view bytes, int devicePixels) {
    QSvgRenderer renderer(
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    QImage image(devicePixels, devicePixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and the SVG covers only part of them.
    image.fill(Qt::transparent);
    if (!renderer.isValid()) {
        return {};
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return image;
}

// Holds everything that changes the pixels, for example "plus|#ff3366ff|13|2" for a 13 px symbol
// at ratio 2.
QString cacheKey(std::string_view name, const QColor& color, int logicalSize, qreal ratio) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + QLatin1Char('|') +
           color.name(QColor::HexArgb) + QLatin1Char('|') + QString::number(logicalSize) +
           QLatin1Char('|') + QString::number(ratio);
}

} // namespace

std::span<const NerimSymbolName> nerimSymbolNames() {
    return symbols;
}

QPixmap NerimSymbols::render(std::string_view name, int devicePixels) const {
    const auto* symbol = findSymbol(name);
    // A name outside the table gives a null pixmap, even if an embedded drawing with that name
    // exists.
    if (symbol == nullptr) {
        return {};
    }
    if (source_ == NerimSymbolSource::themeThenBundled) {
        auto themeName = QString::fromLatin1(symbol->themeName.data(),
                                             static_cast<qsizetype>(symbol->themeName.size()));
        if (QIcon::hasThemeIcon(themeName)) {
            auto pixmap =
                QIcon::fromTheme(themeName).pixmap(QSize(devicePixels, devicePixels), 1.0);
            // A theme may return a pixmap smaller than requested; only one of the exact width is
            // used, otherwise the embedded drawing takes over.
            if (!pixmap.isNull() && pixmap.width() == devicePixels) {
                return pixmap;
            }
        }
    }
    const auto* drawing = findEmbeddedFile(nerimSymbolDrawings(), std::string(name) + ".svg");
    if (drawing == nullptr) {
        return {};
    }
    return QPixmap::fromImage(drawSvg(drawing->bytes, devicePixels));
}

QPixmap NerimSymbols::pixmap(std::string_view name, const QColor& color, int logicalSize,
                             qreal ratio) {
    auto key = cacheKey(name, color, logicalSize, ratio);
    if (auto found = cache_.constFind(key); found != cache_.constEnd()) {
        return *found;
    }
    // At 13 logical pixels, ratio 2 gives 26 device pixels, and ratio 1.5 gives 19.5, rounded to
    // 20.
    auto devicePixels = qRound(logicalSize * ratio);
    auto drawn = render(name, devicePixels);
    // Failures are not cached, so the next request for the same symbol tries again.
    if (drawn.isNull()) {
        return {};
    }
    QImage image = drawn.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // Keep the drawing's coverage, replace its colour.
        QPainter painter(&image);
        // SourceIn multiplies the fill by the alpha already in the image, so edges stay smooth.
        // The fill itself is opaque: the alpha of the requested colour is not applied.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), QColor(color.red(), color.green(), color.blue()));
    }
    auto tinted = QPixmap::fromImage(image);
    // Tells Qt that 26 pixels at ratio 2 stand for 13 logical ones; without it the symbol would be
    // drawn at double size.
    tinted.setDevicePixelRatio(ratio);
    cache_.insert(key, tinted);
    return tinted;
}

QIcon NerimSymbols::icon(std::string_view name, const QColor& color, int logicalSize) {
    QIcon icon;
    // Both densities go into the icon, so Qt can pick the sharper one for the screen. An unknown
    // symbol leaves the icon empty.
    for (qreal ratio : {1.0, 2.0}) {
        auto image = pixmap(name, color, logicalSize, ratio);
        if (!image.isNull()) {
            icon.addPixmap(image);
        }
    }
    return icon;
}

QIcon nerimApplicationIcon() {
    QIcon fallback;
    if (const auto* drawing = findEmbeddedFile(nerimSymbolDrawings(), "nerim-shell.svg")) {
        for (int size : {16, 32, 48, 64, 128, 256}) {
            auto image = drawSvg(drawing->bytes, size);
            if (!image.isNull()) {
                fallback.addPixmap(QPixmap::fromImage(image));
            }
        }
    }
    // An installed theme icon wins; the embedded drawing, rendered at six sizes, is used only when
    // the theme has none.
    return QIcon::fromTheme(QStringLiteral("nerim-shell"), fallback);
}

} // namespace nerim
