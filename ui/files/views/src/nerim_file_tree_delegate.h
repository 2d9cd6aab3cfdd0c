#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QRect>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <memory>
#include <optional>
#include <string>

#include <core/text/nerim_localization.h>
#include <ui/files/browser/nerim_remote_file_browser_model.h>
#include <ui/nerim_symbol.h>

#include "nerim_file_tree_rows.h"

namespace nerim {

// Where the parts of one tree row are drawn, in the row's rectangle.
struct NerimFileRowGeometry {
    int leading = 0;  // the row's own leading padding: depth x 12, a load-more row 14 more
    QRect disclosure; // file rows: the 9-wide disclosure column
    QRect icon;       // the 16-wide icon column, or a load-more row's indicator
    QRect text;       // the name, or the load-more text
    QRect marker;     // the trailing Git letter or count (empty when there is none)
};

// What the row shows besides its entry, read from the browser model when it is drawn.
struct NerimFileRowState {
    bool expanded = false;
    bool loading = false;                // a load-more row's directory is loading
    std::optional<std::string> gitBadge; // the entry's own Git letter
    std::int64_t changedDescendantCount = 0;
};

// Paints the file and load-more rows of the tree, 22 pixels high.
// Owning thread: the GUI thread.
class NerimFileTreeDelegate : public QStyledItemDelegate {
public:
    static constexpr int rowHeight = 22;
    static constexpr int horizontalPadding = 6;

    NerimFileTreeDelegate(const NerimRemoteFileBrowserModel& model,
                          const NerimLocalization& localization, NerimSymbols& symbols,
                          QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    NerimFileRowState stateOf(const NerimFileTreeRows::Row& row) const;
    NerimFileRowGeometry geometry(const NerimFileTreeRows::Row& row, const QRect& rect,
                                  const NerimFileRowState& state) const;
    // The marker text of a row: its Git letter, else its changed-descendant count, else "".
    static QString markerText(const NerimFileRowState& state);
    // The name a row shows in `width`, laid out (kept for the rows lately shown).
    const QStaticText& nameText(const NerimRemoteFile& file, const QFont& font, int width) const;

private:
    void paintFile(QPainter& painter, const QStyleOptionViewItem& option,
                   const NerimFileTreeRows::Row& row) const;
    void paintLoadMore(QPainter& painter, const QStyleOptionViewItem& option,
                       const NerimFileTreeRows::Row& row) const;
    void paintSymbol(QPainter& painter, std::string_view name, const QColor& color, int size,
                     const QRect& column) const;

    static constexpr qsizetype maximumCachedNames = 512;

    const NerimRemoteFileBrowserModel& model_;
    const NerimLocalization& localization_;
    NerimSymbols& symbols_;
    QElapsedTimer clock_; // the turn of the busy indicators
    // The elided, laid-out names by display name, for one width and font.
    mutable QHash<QString, QStaticText> names_;
    mutable int namesWidth_ = -1;
    mutable QFont namesFont_;
};

} // namespace nerim
