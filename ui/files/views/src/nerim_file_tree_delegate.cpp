/*
 * Paints the rows of the remote file tree directly, without child widgets. paint() draws the
 * plate, then paintFile() or paintLoadMore() gets the row's changing state from stateOf() and its
 * columns from geometry() and draws into them. The state is read from the browser model at each
 * paint, so the model must outlive the delegate. Laid-out names are cached between paints, and a
 * clock turns the loading indicator.
 */
#include "nerim_file_tree_delegate.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <ui/files/views/remote_file_row_style.h>
#include <ui/files/views/remote_name_display.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {
namespace {

using Kind = NerimRemoteFileBrowserModel::TreeItem::Kind;

constexpr int spacing = 5;
constexpr int disclosureWidth = 9;
constexpr int iconWidth = 16;
constexpr int indentPerLevel = 12;
constexpr int loadMoreExtraIndent = 14;

QFont nameFont(const QFont& base) {
    return nerimFont(NerimTextStyle::callout, base);
}

QFont badgeFont(const QFont& base, bool bold) {
    auto font = nerimFont(NerimTextStyle::caption2, base);
    font.setStyleHint(QFont::Monospace);
    // The caption's own family stays second in the list, for systems without the monospaced one.
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), font.family()});
    font.setBold(bold);
    return font;
}

QColor tertiaryColor(const QPalette& palette) {
    return nerimWithOpacity(nerimSecondaryColor(palette), 0.6);
}

} // namespace

NerimFileTreeDelegate::NerimFileTreeDelegate(const NerimRemoteFileBrowserModel& model,
                                             const NerimLocalization& localization,
                                             NerimSymbols& symbols, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), localization_(localization), symbols_(symbols) {
    // paintLoadMore() derives the indicator's angle from the time since this start.
    clock_.start();
}

QSize NerimFileTreeDelegate::sizeHint(const QStyleOptionViewItem& option,
                                      const QModelIndex&) const {
    return {option.rect.width(), rowHeight};
}

NerimFileRowState NerimFileTreeDelegate::stateOf(const NerimFileTreeRows::Row& row) const {
    NerimFileRowState state;
    if (row.kind == Kind::loadMore) {
        // A load-more row has no file state: it is looked up by the directory whose entries it
        // continues, and the other fields keep their defaults.
        state.loading = model_.loadingDirectories().contains(row.directory());
        return state;
    }
    state.expanded = model_.expandedDirectories().contains(row.file.path);
    // Without a Git status for the workspace, or without an entry for this path, the badge stays
    // unset and the row shows no marker for it.
    if (const auto& git = model_.gitStatus()) {
        if (const auto entry = git->status(row.file.path)) {
            state.gitBadge = entry->displayStatus();
        }
        if (row.file.kind == NerimRemoteFileKind::directory) {
            state.changedDescendantCount = git->changedDescendantCount(row.file.path);
        }
    }
    return state;
}

// A row's own badge wins over the count, so a directory with a badge and 3 changed descendants
// shows the badge. A count of 0 gives an empty text, for which geometry() reserves no column.
QString NerimFileTreeDelegate::markerText(const NerimFileRowState& state) {
    if (state.gitBadge) {
        return QString::fromStdString(*state.gitBadge);
    }
    if (state.changedDescendantCount >= 1) {
        return QString::number(state.changedDescendantCount);
    }
    return {};
}

// Lays the columns out from the left and the marker from the right edge; the name gets what
// remains. At depth 2, counted from the padded left edge, the disclosure starts at 24, the icon at
// 24 + 9 + 5 = 38 and the name at 38 + 16 + 5 = 59.
NerimFileRowGeometry NerimFileTreeDelegate::geometry(const NerimFileTreeRows::Row& row,
                                                     const QRect& rect,
                                                     const NerimFileRowState& state) const {
    NerimFileRowGeometry parts;
    const int top = rect.top();
    const int height = rect.height();
    const int start = rect.left() + horizontalPadding;
    // QRect::right() is the last pixel inside the rectangle, so the added 1 makes end exclusive.
    const int end = rect.right() + 1 - horizontalPadding;
    if (row.kind == Kind::loadMore) {
        parts.leading = row.depth * indentPerLevel + loadMoreExtraIndent;
        const int x = start + parts.leading;
        parts.icon = QRect(x, top, 12, height);
        parts.text = QRect(x + 12 + spacing, top, std::max(0, end - x - 12 - spacing), height);
        return parts;
    }
    parts.leading = row.depth * indentPerLevel;
    int x = start + parts.leading;
    // Reserved for files too, though only directories draw in it, so the icons of one level line
    // up.
    parts.disclosure = QRect(x, top, disclosureWidth, height);
    x += disclosureWidth + spacing;
    parts.icon = QRect(x, top, iconWidth, height);
    x += iconWidth + spacing;
    const auto marker = markerText(state);
    // Measured in the font paintFile() draws the marker with, bold for a Git badge. Change the two
    // together, or the text no longer fits its column.
    int markerWidth = 0;
    if (!marker.isEmpty()) {
        markerWidth =
            QFontMetrics(badgeFont(QFont(), state.gitBadge.has_value())).horizontalAdvance(marker);
        parts.marker = QRect(end - markerWidth, top, markerWidth, height);
    }
    const int textEnd = marker.isEmpty() ? end : end - markerWidth - spacing;
    // Deep nesting in a narrow view can use up the row; the width then stops at 0 instead of going
    // negative.
    parts.text = QRect(x, top, std::max(0, textEnd - x), height);
    return parts;
}

void NerimFileTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    // The row data comes straight from NerimFileTreeRows. With a different model on the view, such
    // as a proxy, the cast fails and nothing is painted.
    const auto* rows = dynamic_cast<const NerimFileTreeRows*>(index.model());
    if (!rows) {
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // No button chrome: a faint plate under the pointer and the keyboard's current row.
    const bool current =
        (option.state & QStyle::State_HasFocus) || (option.state & QStyle::State_Selected);
    if (current || (option.state & QStyle::State_MouseOver)) {
        auto plate = option.palette.color(QPalette::Text);
        plate.setAlphaF(current ? 0.10f : 0.05f);
        QPainterPath path;
        path.addRoundedRect(QRectF(option.rect).adjusted(2, 1, -2, -1), 5, 5);
        painter->fillPath(path, plate);
    }
    const auto& row = rows->row(index.row());
    if (row.kind == Kind::loadMore) {
        paintLoadMore(*painter, option, row);
    } else {
        paintFile(*painter, option, row);
    }
    painter->restore();
}

// Centres a symbol in its column. The size is in logical pixels, while the pixmap is requested at
// the device's ratio to stay sharp on dense screens: a 13 symbol in the 16 column starts (16 - 13)
// / 2 = 1 in.
void NerimFileTreeDelegate::paintSymbol(QPainter& painter, std::string_view name,
                                        const QColor& color, int size, const QRect& column) const {
    const auto ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const auto image = symbols_.pixmap(name, color, size, ratio);
    if (image.isNull()) {
        return;
    }
    const QPoint origin(column.left() + (column.width() - size) / 2,
                        column.top() + (column.height() - size) / 2);
    painter.drawPixmap(origin, image);
}

// The reference points into the cache, so use it before the next call, which may clear the
// entries.
const QStaticText& NerimFileTreeDelegate::nameText(const NerimRemoteFile& file, const QFont& font,
                                                   int width) const {
    // Eliding and shaping a name is most of a row's paint: keep the laid-out names of the rows
    // lately shown, for the width and font they were laid out for.
    if (width != namesWidth_ || font != namesFont_ || names_.size() > maximumCachedNames) {
        // Entries are keyed by name alone and hold for one width and one font, so a change of
        // either drops them all. So does passing the size limit.
        names_.clear();
        namesWidth_ = width;
        namesFont_ = font;
    }
    auto name = remoteNameForDisplay(file.name());
    if (const auto found = names_.constFind(name); found != names_.cend()) {
        return *found;
    }
    QStaticText text(QFontMetrics(font).elidedText(name, Qt::ElideRight, width));
    text.setTextFormat(Qt::PlainText); // names are shown verbatim, never as markup
    text.setPerformanceHint(QStaticText::AggressiveCaching);
    // Does the layout now, for the font paintFile() sets on the painter; drawing with another font
    // would force it to be done again.
    text.prepare(QTransform(), font);
    return *names_.insert(name, text);
}

void NerimFileTreeDelegate::paintFile(QPainter& painter, const QStyleOptionViewItem& option,
                                      const NerimFileTreeRows::Row& row) const {
    // One state serves both geometry() and the drawing, so the marker drawn is the one its column
    // was measured for.
    const auto state = stateOf(row);
    const auto parts = geometry(row, option.rect, state);
    const bool directory = row.file.kind == NerimRemoteFileKind::directory;
    if (directory) {
        paintSymbol(painter, state.expanded ? "chevron.down" : "chevron.right",
                    tertiaryColor(option.palette), 8, parts.disclosure);
    }
    const auto secondary = nerimSecondaryColor(option.palette);
    paintSymbol(painter, remoteFileIconName(row.file),
                directory ? NerimPalette::accent() : secondary, 13, parts.icon);

    const auto font = nameFont(option.font);
    painter.setFont(font);
    painter.setPen(option.palette.color(QPalette::Text));
    const auto& name = nameText(row.file, font, parts.text.width());
    const auto height = name.size().height();
    // Static text is placed by its top left corner, not its baseline, so half the spare height
    // centres it.
    painter.drawStaticText(
        QPointF(parts.text.left(), parts.text.top() + (parts.text.height() - height) / 2), name);

    const auto marker = markerText(state);
    if (marker.isEmpty()) {
        return;
    }
    painter.setFont(badgeFont(QFont(), state.gitBadge.has_value()));
    painter.setPen(state.gitBadge ? remoteGitBadgeColor(*state.gitBadge) : NerimPalette::pending());
    painter.drawText(parts.marker, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, marker);
}

void NerimFileTreeDelegate::paintLoadMore(QPainter& painter, const QStyleOptionViewItem& option,
                                          const NerimFileTreeRows::Row& row) const {
    const auto state = stateOf(row);
    const auto parts = geometry(row, option.rect, state);
    const auto secondary = nerimSecondaryColor(option.palette);
    if (state.loading) {
        // A small indeterminate indicator: an open arc turning with the clock.
        const QRectF ring(parts.icon.left() + 1.5, parts.icon.center().y() - 4.5, 9, 9);
        // One turn takes 900 ms: after 225 ms, 225 * 360 / 900 = 90 degrees. The arc advances only
        // when the row is repainted.
        const int angle = static_cast<int>((clock_.elapsed() * 360 / 900) % 360);
        QPen pen(secondary, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Angles here are sixteenths of a degree and grow anticlockwise, so the negated start
        // turns the three-quarter arc clockwise.
        painter.drawArc(ring, -angle * 16, 270 * 16);
    } else {
        paintSymbol(painter, "ellipsis.circle", secondary, 12, parts.icon);
    }
    painter.setFont(nameFont(option.font));
    painter.setPen(secondary);
    const auto text =
        QString::fromStdString(localization_.text(state.loading ? "正在加载…" : "加载更多"));
    painter.drawText(parts.text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

} // namespace nerim
