/*
 * Shows a project's remote file tree as one flat list, with a loading page and an empty page that
 * take the list's place. Model changes that affect which rows exist queue a rebuild, which
 * flattens the tree into items, hands them to the rows and then picks the page. Clicks and keys go
 * the other way, ending in a model task, a file opened in the workspace or a call to the pane. The
 * scroll place is shared state: `adjusting_` marks the widget's own scrolling, while
 * `pendingAnchor_` and `anchorSettled_` tell whether the remembered top row still has to be
 * brought back.
 */
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <core/platform/task.h>
#include <ui/files/views/nerim_file_tree_list.h>
#include <ui/files/views/nerim_remote_files_view.h>
#include <ui/files/views/remote_file_row_style.h>
#include <ui/files/views/remote_text_file_names.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_queue_once.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_empty_state_page.h>
#include <ui/shared/nerim_widget_context.h>

#include "nerim_file_tree_delegate.h"
#include "nerim_file_tree_rows.h"
#include "nerim_file_tree_view.h"
#include "nerim_uniform_list_view.h"

namespace nerim {
namespace {

// The time between two repaints while a directory loads: 50 ms gives at most 20 a second.
constexpr int busyTurnMilliseconds = 50;

void setSecondary(QLabel& label) {
    auto palette = label.palette();
    palette.setColor(QPalette::WindowText, nerimSecondaryColor(palette));
    label.setPalette(palette);
}

} // namespace

// Starts `body` on the main executor and does not wait for it. The bodies passed here hold the
// model and workspace by shared pointer and the file or directory by value, not `this`, so they
// need neither this widget nor its rows to outlive them.
template <class F>
void NerimFileTreeList::spawn(F body) const {
    Task<void>::spawn(mainExecutor_, std::move(body));
}

NerimFileTreeList::NerimFileTreeList(NerimRemoteFilesView& pane, asio::any_io_executor mainExecutor,
                                     const NerimLocalization& localization, NerimSymbols& symbols,
                                     std::shared_ptr<NerimHostWorkspace> workspace,
                                     std::shared_ptr<NerimRemoteFileBrowserModel> model,
                                     QWidget* parent)
    : QWidget(parent), pane_(pane), mainExecutor_(std::move(mainExecutor)),
      localization_(localization), symbols_(symbols), workspace_(std::move(workspace)),
      model_(std::move(model)), pendingAnchor_(model_->treeTopItem()) {
    setObjectName(QStringLiteral("fileTree"));
    // The sidebar's surface is dark whatever the desktop's palette: so are its texts.
    setPalette(nerimDarkPalette());
    // The rows come before buildStates(), which makes the view over them; the subscriptions and
    // retranslate() in turn need the widgets it makes.
    rows_ = new NerimFileTreeRows(this); // owned by the widget
    buildStates();

    auto& published = model_->changes();
    // These four decide which rows there are, so a change to one of them flattens the tree again.
    for (auto* change : {&published.childrenByDirectory, &published.nextCursorByDirectory,
                         &published.expandedDirectories, &published.loading}) {
        subscriptions_.push_back(change->connect([this] { scheduleRebuild(); }));
    }
    // These two change only how existing rows look: a repaint is enough, and the delegate reads
    // the new state as it draws.
    for (auto* change : {&published.loadingDirectories, &published.gitStatus}) {
        subscriptions_.push_back(change->connect([this] {
            list_->viewport()->update();
            updateBusyTurn();
        }));
    }
    busyTurn_.setInterval(busyTurnMilliseconds);
    connect(&busyTurn_, &QTimer::timeout, this, [this] { list_->viewport()->update(); });
    retranslate();
    rebuild();
}

NerimFileTreeList::~NerimFileTreeList() {
    // The body runs before the members are destroyed, so the subscriptions go while the list and
    // timer used by their callbacks still exist.
    subscriptions_.clear();
}

void NerimFileTreeList::buildStates() {
    states_ = new QStackedLayout(this); // owned by the widget

    loadingState_ = new QWidget; // owned by the stack
    loadingState_->setObjectName(QStringLiteral("treeLoading"));
    auto* loadingColumn = new QVBoxLayout(loadingState_);
    loadingColumn->addStretch(1);
    auto* spinner = new QProgressBar(loadingState_);
    // An empty range makes the bar a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 6);
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingLabel_ = new QLabel(loadingState_);
    loadingLabel_->setObjectName(QStringLiteral("treeLoadingLabel"));
    loadingLabel_->setAlignment(Qt::AlignCenter);
    setSecondary(*loadingLabel_);
    loadingColumn->addWidget(loadingLabel_);
    loadingColumn->addStretch(1);
    states_->addWidget(loadingState_);

    emptyState_ = new NerimEmptyStatePage(NerimPalette::windowBackground()); // owned by the stack
    emptyState_->setObjectName(QStringLiteral("treeEmpty"));
    emptyState_->setSymbol(
        symbols_.pixmap("folder", nerimSecondaryColor(palette()), 36, devicePixelRatioF()));
    connect(&emptyState_->actionButton(), &QPushButton::clicked, this,
            [this] { pane_.showImporter(); });
    states_->addWidget(emptyState_);

    list_ = makeFileTreeView(*rows_).release(); // owned by the stack
    // A view does not take ownership of its item delegate, so the list is passed as the parent
    // that deletes it.
    delegate_ = new NerimFileTreeDelegate(*model_, localization_, symbols_, list_);
    list_->setItemDelegate(delegate_);
    // Key presses reach eventFilter() before the view's own handling.
    list_->installEventFilter(this);
    connect(list_, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { activate(index.row()); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](QPoint position) {
        popUpMenu(list_->indexAt(position), list_->viewport()->mapToGlobal(position));
    });
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrolled(); });
    states_->addWidget(list_);
}

void NerimFileTreeList::retranslate() {
    auto text = [this](const char* key) { return QString::fromStdString(localization_.text(key)); };
    loadingLabel_->setText(text("正在读取目录…"));
    emptyState_->setTitle(text("空文件夹"));
    emptyState_->setDescription(text("上传文件，或把文件管理器中的文件拖到这里。"));
    emptyState_->setActionText(text("上传文件"));
    // Row texts are painted by the delegate and not held in widgets: a repaint refreshes them.
    list_->viewport()->update();
}

QAbstractItemView& NerimFileTreeList::list() const {
    return *list_;
}

QPushButton& NerimFileTreeList::emptyUploadButton() const {
    return emptyState_->actionButton();
}

QWidget* NerimFileTreeList::shownState() const {
    return states_->currentWidget();
}

void NerimFileTreeList::scheduleRebuild() {
    // A publication can change several fields in one turn: flatten once.
    nerimQueueOnce(this, rebuildQueued_, [this] { rebuild(); });
}

// During the initial load it returns early and leaves the rows untouched. Otherwise the page is
// chosen after the rows are published, and the last two calls come after that because both check
// that the list is the current page.
void NerimFileTreeList::rebuild() {
    if (model_->showsInitialLoading()) {
        states_->setCurrentWidget(loadingState_);
        updateBusyTurn();
        return;
    }
    items_.clear();
    model_->appendTreeItems(model_->rootPath(), 0, items_);
    publishRows();
    items_.clear(); // the items point into the model's listings
    states_->setCurrentWidget(rows_->empty() ? emptyState_ : static_cast<QWidget*>(list_));
    restoreAnchor();
    updateBusyTurn();
}

// Keeps the top row at the same pixel offset across a publication. A top row cut off by 5 pixels
// has offset -5; with three 22-pixel rows inserted above, it would sit at 61, so the bar moves on
// by 66. If that row is gone, the bar is left alone.
void NerimFileTreeList::publishRows() {
    // The row at the top stays where it is when rows come or go above it.
    std::optional<TreeItem::ID> top;
    QPersistentModelIndex topIndex; // follows the runs inserted and removed above it
    int offset = 0;
    // Until the anchor is settled, the row at the top is no place worth keeping: restoreAnchor()
    // will move the list.
    if (anchorSettled_ && rows_->rowCount() > 0) {
        const auto index = list_->indexAt(QPoint(NerimFileTreeDelegate::horizontalPadding + 1, 0));
        if (index.isValid()) {
            top = rows_->row(index.row()).id();
            topIndex = index;
            offset = list_->visualRect(index).top();
        }
    }
    // Set before publishing, since inserted or removed rows can move the bar too, and scrolled()
    // would take that for the user's scroll.
    adjusting_ = true;
    rows_->publish(items_);
    if (top) {
        // The persistent index gives the likely row. It turns invalid when its row was removed,
        // yet the same entry may have been inserted again elsewhere, so find() then searches all
        // rows.
        if (const auto row = rows_->find(*top, topIndex.isValid() ? topIndex.row() : -1);
            row >= 0) {
            const auto shift = list_->visualRect(rows_->index(row)).top() - offset;
            if (shift != 0) {
                auto* bar = list_->verticalScrollBar();
                bar->setValue(bar->value() + shift);
            }
        }
    }
    adjusting_ = false;
}

// Brings the remembered top row back once. It is tried on each completed rebuild and each show
// until it settles, and waits while the list is hidden or another page is current.
void NerimFileTreeList::restoreAnchor() {
    if (anchorSettled_ || states_->currentWidget() != list_ || !isVisible()) {
        return;
    }
    if (!pendingAnchor_) {
        anchorSettled_ = true;
        return;
    }
    const auto row = rows_->find(*pendingAnchor_);
    if (row < 0) {
        return; // its folder's listing has not come yet
    }
    adjusting_ = true;
    auto* bar = list_->verticalScrollBar();
    // The row's top is relative to the viewport, so adding it to the bar's value puts the row at
    // the upper edge: at value 0, row 10 has its top at 220 and the bar goes to 220. The bar
    // itself clamps a value beyond its end.
    bar->setValue(bar->value() + list_->visualRect(rows_->index(row)).top());
    adjusting_ = false;
    pendingAnchor_.reset();
    anchorSettled_ = true;
}

// Handles bar moves not made under `adjusting_`, and stores the new top row in the model, from
// which a list constructed later takes its anchor.
void NerimFileTreeList::scrolled() {
    if (adjusting_) {
        return;
    }
    // A scroll before the anchor's row arrived gives the anchor up.
    pendingAnchor_.reset();
    anchorSettled_ = true;
    const auto index = list_->indexAt(QPoint(NerimFileTreeDelegate::horizontalPadding + 1, 0));
    if (index.isValid()) {
        model_->setTreeTopItem(rows_->row(index.row()).id());
    }
}

void NerimFileTreeList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    restoreAnchor();
    updateBusyTurn();
}

void NerimFileTreeList::updateBusyTurn() {
    const bool turning = !model_->loadingDirectories().empty() && states_->currentWidget() == list_;
    // Starting an active timer would begin its interval anew, so frequent calls could hold back
    // the next repaint.
    if (turning && !busyTurn_.isActive()) {
        busyTurn_.start();
    } else if (!turning) {
        busyTurn_.stop();
    }
}

// Serves clicks and the Return key. With no current row the index is -1, which the range check
// drops.
void NerimFileTreeList::activate(int row) {
    if (row < 0 || row >= rows_->rowCount()) {
        return;
    }
    const auto& entry = rows_->row(row);
    if (entry.kind == TreeItem::Kind::file) {
        activateFile(entry.file);
        return;
    }
    // A page already on its way: the row is disabled.
    if (model_->loadingDirectories().contains(entry.directory())) {
        return;
    }
    spawn([model = model_, workspace = workspace_, directory = entry.directory()] {
        return model->loadNextPage(directory, workspace);
    });
}

// Directories expand or collapse, files with a text name open in the workspace under the pane's
// current project, and others are previewed. The menu's first action comes here as well, so its
// label has to be chosen by the same tests in the same order.
void NerimFileTreeList::activateFile(const NerimRemoteFile& file) {
    if (file.kind == NerimRemoteFileKind::directory) {
        spawn([model = model_, workspace = workspace_, file] {
            return model->toggleDirectory(file, workspace);
        });
        return;
    }
    // Links are never followed from the tree: the name alone decides.
    if (remoteIsTextFileName(file.name())) {
        workspace_->openRemoteFile(pane_.currentProject().id, file.path);
        return;
    }
    spawn(
        [model = model_, workspace = workspace_, file] { return model->preview(file, workspace); });
}

// The actions capture `file` by value: a publication may replace or remove the row while the menu
// is open. The menu has no parent, so the caller owns it.
std::unique_ptr<QMenu> NerimFileTreeList::fileMenu(const NerimRemoteFile& file) {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("fileMenu"));
    const auto secondary = nerimSecondaryColor(palette());
    auto add = [&](const char* key, std::string_view symbol, const QColor& color) {
        return menu->addAction(symbols_.icon(symbol, color, 16),
                               QString::fromStdString(localization_.text(key)));
    };
    if (file.kind == NerimRemoteFileKind::directory) {
        const bool expanded = model_->expandedDirectories().contains(file.path);
        connect(add(expanded ? "折叠" : "展开", "folder", secondary), &QAction::triggered, this,
                [this, file] { activateFile(file); });
    } else if (remoteIsTextFileName(file.name())) {
        connect(add("只读打开", "doc.text", secondary), &QAction::triggered, this,
                [this, file] { activateFile(file); });
    } else {
        connect(add("预览", "eye", secondary), &QAction::triggered, this,
                [this, file] { activateFile(file); });
    }
    connect(add("重命名", "pencil", secondary), &QAction::triggered, this,
            [this, file] { pane_.beginRename(file); });
    menu->addSeparator();
    auto* remove = add("删除", "trash", remoteSystemRed());
    remove->setProperty("destructive", true);
    connect(remove, &QAction::triggered, this, [this, file] { pane_.beginDelete(file); });
    return menu;
}

void NerimFileTreeList::popUpMenu(const QModelIndex& index, QPoint globalPosition) {
    if (!index.isValid() || rows_->row(index.row()).kind != TreeItem::Kind::file) {
        return; // load-more rows have no menu
    }
    // popup() returns at once, so the menu has to live on in a member. Assigning a new one
    // destroys the menu shown before.
    menu_ = fileMenu(rows_->row(index.row()).file);
    menu_->popup(globalPosition);
}

bool NerimFileTreeList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto current = list_->currentIndex();
        // The event is consumed even when there is no current row, so the view does not act on the
        // key as well.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            activate(current.row());
            return true;
        }
        if (key->key() == Qt::Key_Menu ||
            (key->key() == Qt::Key_F10 && (key->modifiers() & Qt::ShiftModifier))) {
            // With no pointer position to go by, the menu opens at the bottom left corner of the
            // current row.
            const auto rect = list_->visualRect(current);
            popUpMenu(current, list_->viewport()->mapToGlobal(rect.bottomLeft()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace nerim
