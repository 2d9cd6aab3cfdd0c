#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <span>
#include <string_view>

namespace nerim {

// A symbol the views name, with the freedesktop icon that stands in for it.
struct NerimSymbolName {
    std::string_view name;      // "folder.badge.plus"
    std::string_view themeName; // "folder-new-symbolic"
};

// Every symbol the views use.
std::span<const NerimSymbolName> nerimSymbolNames();

// Whether the icon theme is consulted before the bundled drawings (tests pin the drawings).
enum class NerimSymbolSource { themeThenBundled, bundledOnly };

// Symbol images: the icon theme's symbolic icon when it has one, else the bundled SVG, tinted to
// one colour and cached by name, colour, size and pixel ratio.
// Owning thread: the GUI thread.
class NerimSymbols {
public:
    explicit NerimSymbols(NerimSymbolSource source = NerimSymbolSource::themeThenBundled)
        : source_(source) {}

    // A square image of `logicalSize` logical pixels at `ratio`, every covered pixel in `color`
    // (its coverage in the alpha channel); a null pixmap for a name that is not in the table.
    QPixmap pixmap(std::string_view name, const QColor& color, int logicalSize, qreal ratio);
    // The same at ratios 1 and 2.
    QIcon icon(std::string_view name, const QColor& color, int logicalSize);

private:
    QPixmap render(std::string_view name, int devicePixels) const;

    NerimSymbolSource source_;
    QHash<QString, QPixmap> cache_;
};

// The application icon: the theme's "nerim-shell", else the bundled drawing; null when neither
// can be read.
QIcon nerimApplicationIcon();

} // namespace nerim
