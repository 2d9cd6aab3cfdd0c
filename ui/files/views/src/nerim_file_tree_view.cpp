/*
 * Configures the list view of the file tree; the delegate and signal connections are added by the
 * caller.
 */
#include "nerim_file_tree_view.h"

#include <QPalette>

#include "nerim_file_tree_delegate.h"

namespace nerim {

// The view does not own `rows`, which must stay alive while it shows them.
std::unique_ptr<NerimUniformListView> makeFileTreeView(NerimFileTreeRows& rows) {
    auto view = std::make_unique<NerimUniformListView>(NerimFileTreeDelegate::rowHeight);
    view->setObjectName(QStringLiteral("treeList"));
    view->setModel(&rows);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFrameShape(QFrame::NoFrame);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Delivers mouse moves with no button pressed, which hover needs.
    view->setMouseTracking(true);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->viewport()->setAutoFillBackground(false);
    auto palette = view->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    view->setPalette(palette);
    return view;
}

} // namespace nerim
