/*
 * Shows a remote project's files in a split pane: a sidebar with toolbar, Git row, tree and
 * transfer strip beside a detail side, with two banners floating over the bottom edge. Changes in
 * the workspace and the model mostly lead through scheduleUpdate to refreshView, which redraws
 * from current state; transfers and toolbar states are also updated at once. While the pane is on
 * screen, refreshView ends in updateTasks, which hands four background tasks their keys (folder
 * path, connection lifecycle, open files). Hiding or destroying the pane cancels them. Coroutines
 * hold the shared model and workspace themselves and never a bare pane pointer.
 */
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <ui/files/views/nerim_file_tree_list.h>
#include <ui/files/views/nerim_remote_files_view.h>
#include <ui/files/views/remote_transfer_progress_text.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_queue_once.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/elided_label.h>
#include <ui/shared/nerim_widget_context.h>

#include "files_view_parts.h"
#include "nerim_files_banner.h"
#include "nerim_git_status_content.h"

namespace nerim {
namespace {

// The end of a divider drag when no release is seen: this long without movement.
constexpr int widthSettleMilliseconds = 250;

// Keeps the order of the project's open files.
std::vector<std::string> openPaths(const NerimRemoteProjectState& project) {
    std::vector<std::string> paths;
    paths.reserve(project.openFiles.size());
    for (const auto& file : project.openFiles) {
        paths.push_back(file.path);
    }
    return paths;
}

bool isConnected(const NerimWorkspaceStatus& status) {
    return std::holds_alternative<NerimWorkspaceConnected>(status);
}

using Workspace = std::shared_ptr<NerimHostWorkspace>;
using Model = std::shared_ptr<NerimRemoteFileBrowserModel>;
using Cache = std::shared_ptr<NerimRemoteTextCache>;

// Like the coroutines below, it takes its shared pointers by value: the coroutine frame then keeps
// the objects alive across suspensions, when the caller's variables may be gone.
asio::awaitable<void> refreshDirectory(Model model, Workspace workspace) {
    co_await model->refresh(workspace, false);
}

// Runs its steps one after another: tree, loaded directories, Git status, and last the cached
// texts. `paths` is a function because the list is wanted as it stands at the end and not at the
// start. Without a connection nothing is touched, so the cached contents stay in view.
asio::awaitable<void> reloadAfterConnect(Model model, Workspace workspace, Cache cache,
                                         std::function<std::vector<std::string>()> paths) {
    if (!isConnected(workspace->status())) {
        co_return;
    }
    co_await model->loadTree(workspace);
    co_await model->refreshLoadedDirectories(workspace);
    co_await model->refreshGitStatus(workspace);
    cache->invalidatePaths(paths());
}

asio::awaitable<void> refreshLoaded(Model model, Workspace workspace) {
    co_await model->refreshLoadedDirectories(workspace);
}

// Handles one batch of reported changes: directory refreshes are queued without waiting, then the
// Git status is awaited. The lock holds the model until both are done; if it is already gone, the
// batch is dropped.
asio::awaitable<void> applyWatchBatch(std::weak_ptr<NerimRemoteFileBrowserModel> weak,
                                      Workspace workspace,
                                      std::vector<NerimRemoteFileChange> changes,
                                      bool requiresRescan) {
    if (auto model = weak.lock()) {
        model->queueDirectoryRefreshes(changes, requiresRescan, workspace);
        co_await model->refreshGitStatus(workspace);
    }
}

// Starts watching the project's root and supplies the three callbacks for it. They hold the model
// weakly, so storing them does not prolong its life, and each does nothing once it is gone. The
// workspace is captured strongly, since the refreshes need it.
asio::awaitable<void> watchProjectTree(Model model, Workspace workspace, std::string root) {
    if (!isConnected(workspace->status())) {
        co_return;
    }
    const std::weak_ptr<NerimRemoteFileBrowserModel> weak = model;
    // Named locals: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    NerimHostWorkspace::WatchStarted started = [weak, workspace]() -> asio::awaitable<void> {
        if (auto held = weak.lock()) {
            // Once the watch has started, the loaded directories are read again, which picks up
            // changes made before it was in place.
            co_await refreshLoaded(held, workspace);
        }
    };
    NerimHostWorkspace::WatchMessage message = [weak](const std::string& text) {
        if (auto held = weak.lock()) {
            held->setErrorMessage(text);
        }
    };
    NerimHostWorkspace::WatchChanges batch =
        [weak, workspace](const std::vector<NerimRemoteFileChange>& changes, bool rescan) {
            return applyWatchBatch(weak, workspace, changes, rescan);
        };
    co_await workspace->watchRemoteProject(std::move(root), std::move(started), std::move(message),
                                           std::move(batch));
}

} // namespace

// The model comes from the workspace, so workspace_ must not be null and both it and project_ have
// to be initialised before model_. The member project_ is passed because the parameter has been
// moved from. Widgets are built before anything is connected, since the handlers use them. No task
// starts here: refreshView leaves them until the pane has appeared.
NerimRemoteFilesView::NerimRemoteFilesView(NerimRemoteFilesViewContext context,
                                           std::shared_ptr<NerimHostWorkspace> workspace,
                                           std::shared_ptr<NerimRemoteTextCache> cache,
                                           NerimRemoteProjectState project, QWidget* parent)
    : QWidget(parent), context_(context), workspace_(std::move(workspace)),
      cache_(std::move(cache)), project_(std::move(project)),
      model_(workspace_->fileBrowser(project_)), layout_(context_.defaults) {
    setAcceptDrops(true);
    setAutoFillBackground(true);
    // Its surfaces are the dark look's whatever palette hosts it, so its texts are too.
    setPalette(nerimDarkPalette());
    buildFrame();

    subscriptions_.push_back(workspace_->observers().observe([this] { scheduleUpdate(); }));
    auto& published = model_->changes();
    // The toolbar's enabled states follow at once; the rest is redrawn in the next turn (a
    // breadcrumb's click must not delete its own button).
    for (auto* change : {&published.locations, &published.loading}) {
        subscriptions_.push_back(change->connect([this] { updateToolbarStates(); }));
    }
    // The locations and loading signals are connected a second time on purpose: above for the
    // toolbar at once, here for the full redraw.
    for (auto* change : {&published.locations, &published.loading, &published.errorMessage,
                         &published.previewURL, &published.gitStatus, &published.gitStatusError}) {
        subscriptions_.push_back(change->connect([this] { scheduleUpdate(); }));
    }
    // The strip follows each progress report as it comes.
    subscriptions_.push_back(published.transfer.connect([this] {
        updateTransfer();
        updateToolbarStates();
    }));
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { scenePhaseChanged(state); });
    // The follower is optional; without one the texts are set just by the retranslate call below.
    if (context_.languageFollower) {
        context_.languageFollower->follow(*this, [this] { retranslate(); });
    }
    retranslate();
    refreshView();
}

// Subscriptions are dropped before the tasks, so that nothing published while cancelling reaches a
// pane that is being destroyed.
NerimRemoteFilesView::~NerimRemoteFilesView() {
    subscriptions_.clear();
    stopTasks();
}

// Looks the project up by id so that callers see its present open files. If the workspace no
// longer lists it, the copy given at construction stands in.
NerimRemoteProjectState NerimRemoteFilesView::currentProject() const {
    for (const auto& project : workspace_->remoteProjects()) {
        if (project.id == project_.id) {
            return project;
        }
    }
    return project_;
}

// Puts sidebar and detail into the splitter and restores the stored width. The banners are
// children outside any layout; placeBanners positions them by hand.
void NerimRemoteFilesView::buildFrame() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this); // owned by the pane
    splitter_->setObjectName(QStringLiteral("filesSplitter"));
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(1);
    sidebar_ = buildSidebar();
    detail_ = buildDetail();
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detail_);
    // Extra width goes to the detail side alone, so resizing the window leaves the sidebar as it
    // is.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    sidebar_->setMinimumWidth(static_cast<int>(NerimFilesPaneLayout::minimumSidebarWidth));
    sidebar_->setMaximumWidth(static_cast<int>(NerimFilesPaneLayout::maximumSidebarWidth));
    const auto ideal = static_cast<int>(std::lround(layout_.sidebarWidth()));
    // A stored width of 260 gives the sizes 260 and 1000; the splitter scales them to the room it
    // has, within the sidebar's minimum and maximum.
    splitter_->setSizes({ideal, std::max(ideal, 1000)});
    column->addWidget(splitter_);

    // The width is stored once a drag ends: at the release of the divider, or when it has not
    // moved for a while (a drag the handle did not see end).
    widthSettle_ = new QTimer(this); // owned by the pane
    widthSettle_->setSingleShot(true);
    widthSettle_->setInterval(widthSettleMilliseconds);
    connect(widthSettle_, &QTimer::timeout, this, [this] { commitSidebarWidth(); });
    // Each movement restarts the timer, so it fires only after a pause. pendingWidth_ serves as a
    // mark that something moved; the width stored is read from the sidebar itself.
    connect(splitter_, &QSplitter::splitterMoved, this, [this](int position, int) {
        pendingWidth_ = position;
        widthSettle_->start();
    });
    // Handle 1 is the divider between the two sides; handle 0, left of the first widget, is not
    // shown by Qt.
    splitter_->handle(1)->installEventFilter(this);

    connectionBanner_ = new NerimFilesBanner(context_.symbols, 1, this); // owned by the pane
    errorBanner_ = new NerimFilesBanner(context_.symbols, 2, this);      // owned by the pane
    connectionBanner_->setObjectName(QStringLiteral("connectionBanner"));
    errorBanner_->setObjectName(QStringLiteral("errorBanner"));
    errorBanner_->setButton(QString::fromStdString(context_.localization.text("关闭")),
                            [this] { model_->setErrorMessage(std::nullopt); });
}

// Stacks the toolbar, Git row, tree and transfer strip; only the tree stretches, so it takes the
// height the others leave.
QWidget* NerimRemoteFilesView::buildSidebar() {
    auto* sidebar = new QWidget; // owned by the splitter
    sidebar->setObjectName(QStringLiteral("filesSidebar"));
    nerimFillBackground(*sidebar, NerimPalette::windowBackground());
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildToolbar());

    gitRow_ = new QWidget(sidebar); // the Git status strip goes here
    gitRow_->setObjectName(QStringLiteral("gitRow"));
    gitRow_->setMinimumHeight(34);
    gitRow_->setAutoFillBackground(true);
    auto gitPalette = gitRow_->palette();
    gitPalette.setColor(QPalette::Window,
                        nerimWithOpacity(NerimPalette::panelBackground(), 0.7).toRgb());
    gitRow_->setPalette(gitPalette);
    auto* gitLayout = new QHBoxLayout(gitRow_);
    gitLayout->setContentsMargins(14, 0, 14, 0);
    gitLayout->setSpacing(8);
    gitRow_->setFont(nerimFont(NerimTextStyle::caption));
    gitContent_ = new NerimGitStatusContent(context_.localization, context_.symbols, gitRow_);
    gitLayout->addWidget(gitContent_);
    column->addWidget(gitRow_);
    // A divider of its own that updateGitRow hides together with the row; the one after it stays
    // in either case.
    gitDivider_ = makeDivider(sidebar, Qt::Horizontal, 0.35);
    column->addWidget(gitDivider_);
    column->addWidget(makeDivider(sidebar, Qt::Horizontal, 0.45));

    treeSlot_ = new QWidget(sidebar); // the tree list goes here
    treeSlot_->setObjectName(QStringLiteral("treeSlot"));
    auto* treeLayout = new QVBoxLayout(treeSlot_);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeList_ = new NerimFileTreeList(*this, context_.mainExecutor, context_.localization,
                                      context_.symbols, workspace_, model_, treeSlot_);
    treeLayout->addWidget(treeList_);
    column->addWidget(treeSlot_, 1);
    column->addWidget(buildTransferStrip());
    return sidebar;
}

// Builds the strip hidden. updateTransfer shows and fills it while the model has a transfer.
QWidget* NerimRemoteFilesView::buildTransferStrip() {
    transferStrip_ = new QWidget; // owned by the sidebar
    transferStrip_->setObjectName(QStringLiteral("transferStrip"));
    transferStrip_->setAutoFillBackground(true);
    auto stripPalette = transferStrip_->palette();
    // The ultra-thin material: the window surface, mostly see-through.
    stripPalette.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 0.04f));
    transferStrip_->setPalette(stripPalette);
    auto* stack = new QVBoxLayout(transferStrip_);
    stack->setContentsMargins(14, 10, 14, 10);
    stack->setSpacing(6);
    auto* line = new QHBoxLayout;
    transferTitle_ = new ElidedLabel(transferStrip_, Qt::ElideRight);
    // The title gives up its own width, so a long name is elided instead of widening the sidebar,
    // while the counts keep the room they need.
    transferTitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    transferTitle_->setObjectName(QStringLiteral("transferTitle"));
    auto titleFont = nerimFont(NerimTextStyle::caption);
    titleFont.setWeight(QFont::Medium);
    transferTitle_->setFont(titleFont);
    transferCounts_ = new QLabel(transferStrip_);
    transferCounts_->setObjectName(QStringLiteral("transferCounts"));
    auto countsFont = nerimFont(NerimTextStyle::caption2);
    countsFont.setStyleHint(QFont::Monospace);
    // Fixed-width digits keep the counts from jittering as they change; the caption font's own
    // family is the fallback.
    countsFont.setFamilies({QStringLiteral("DejaVu Sans Mono"), countsFont.family()});
    transferCounts_->setFont(countsFont);
    transferCounts_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    auto countsPalette = transferCounts_->palette();
    countsPalette.setColor(QPalette::WindowText, nerimSecondaryColor(countsPalette));
    transferCounts_->setPalette(countsPalette);
    line->addWidget(transferTitle_, 1);
    line->addWidget(transferCounts_);
    stack->addLayout(line);
    transferBar_ = new QProgressBar(transferStrip_);
    transferBar_->setObjectName(QStringLiteral("transferBar"));
    // Progress is shown in thousandths: updateTransfer turns a fraction of 0.256 into 256.
    transferBar_->setRange(0, 1000);
    transferBar_->setTextVisible(false);
    transferBar_->setFixedHeight(6);
    auto barPalette = transferBar_->palette();
    barPalette.setColor(QPalette::Highlight, NerimPalette::accent());
    transferBar_->setPalette(barPalette);
    stack->addWidget(transferBar_);
    transferStrip_->hide();
    return transferStrip_;
}

void NerimRemoteFilesView::scheduleUpdate() {
    // Workspace observers are told before a change: look once it is made.
    nerimQueueOnce(this, updateQueued_, [this] { refreshView(); });
}

// Redraws everything from the current state, whichever signal led here, so it can safely be run
// more often than needed.
void NerimRemoteFilesView::refreshView() {
    updateBanners();
    updateSidebarVisibility();
    updateTransfer();
    updateGitRow();
    rebuildBreadcrumbs();
    updateToolbarStates();
    rebuildTabs();
    updateContent();
    updatePreview();
    // Before the pane is first shown and after it is hidden, changes are still drawn but no
    // background work is started.
    if (appeared_) {
        updateTasks();
    }
}

// Sets the texts again after a change of language. The close button gets its action again too,
// because setButton takes text and action together.
void NerimRemoteFilesView::retranslate() {
    const auto& texts = context_.localization;
    errorBanner_->setButton(QString::fromStdString(texts.text("关闭")),
                            [this] { model_->setErrorMessage(std::nullopt); });
    retranslateToolbar();
    retranslateDetail();
    treeList_->retranslate();
    updateGitRow();
    updateBanners();
}

// Shows the connection banner while the workspace is not connected, and the error banner while the
// model has a message; both can be up at once.
void NerimRemoteFilesView::updateBanners() {
    const auto& texts = context_.localization;
    const auto label = QString::fromStdString(texts.text("显示缓存内容"));
    const auto& status = workspace_->status();
    connectionBanner_->setVisible(!isConnected(status));
    connectionBanner_->setTexts(label, QString::fromStdString(title(status, texts)));
    const bool offersConnect = std::holds_alternative<NerimWorkspaceFailed>(status) ||
                               std::holds_alternative<NerimWorkspaceDisconnected>(status);
    // Connecting by hand is offered only after a failure or a disconnect. In other states the
    // empty text and action take the button away.
    if (offersConnect) {
        connectionBanner_->setButton(QString::fromStdString(texts.text("连接")), [this] {
            spawn([workspace = workspace_]() { return workspace->ensureConnected(); });
        });
    } else {
        connectionBanner_->setButton({}, {});
    }
    // A failed action shows nothing cached: its banner carries the message alone (the watch's
    // notice says itself that cached contents are shown).
    const auto& message = model_->errorMessage();
    errorBanner_->setVisible(message.has_value());
    errorBanner_->setTexts({}, message ? QString::fromStdString(*message) : QString());
    // Last, because new texts change the banners' sizes, which their positions are computed from.
    placeBanners();
}

// Sets the connection banner at the bottom left and the error banner at the bottom centre. The
// error banner is raised second and so lies on top where they overlap.
void NerimRemoteFilesView::placeBanners() {
    if (connectionBanner_->isVisible()) {
        connectionBanner_->adjustSize();
        connectionBanner_->move(0, height() - connectionBanner_->height());
        connectionBanner_->raise();
    }
    if (errorBanner_->isVisible()) {
        errorBanner_->adjustSize();
        // In a pane 800 wide, a banner of 300 lands at x = 250; one that wants 900 is cut to 800
        // and starts at 0.
        const auto width = std::min(errorBanner_->width(), this->width());
        errorBanner_->resize(width, errorBanner_->height());
        errorBanner_->move((this->width() - width) / 2, height() - errorBanner_->height());
        errorBanner_->raise();
    }
}

void NerimRemoteFilesView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBanners();
}

void NerimRemoteFilesView::updateSidebarVisibility() {
    const bool visible = layout_.sidebarVisible();
    sidebar_->setVisible(visible);
    // The detail column's minimum holds only beside the sidebar.
    detail_->setMinimumWidth(visible ? static_cast<int>(NerimFilesPaneLayout::minimumDetailWidth)
                                     : 0);
    updateToggle();
}

// Changes the layout object first; updateSidebarVisibility reads the new state back from it.
void NerimRemoteFilesView::toggleFileList() {
    layout_.setSidebarVisible(!layout_.sidebarVisible());
    updateSidebarVisibility();
}

// Called both by the divider's release and by the settle timer. Whichever comes first stops the
// timer and clears the mark, so one drag is stored once, and a plain click on the divider stores
// nothing.
void NerimRemoteFilesView::commitSidebarWidth() {
    widthSettle_->stop();
    if (!pendingWidth_) {
        return;
    }
    pendingWidth_.reset();
    layout_.storeSidebarWidth(static_cast<double>(sidebar_->width()));
}

// Only observes: the result comes from the base class, so the watched widgets still get their
// events.
bool NerimRemoteFilesView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == splitter_->handle(1) && event->type() == QEvent::MouseButtonRelease) {
        commitSidebarWidth();
    }
    if (watched == breadcrumbArea_->viewport() && event->type() == QEvent::Resize) {
        scheduleBreadcrumbFit();
    }
    if (tabArea_ && watched == tabArea_->viewport() && event->type() == QEvent::Resize) {
        // Delayed to the next pass of the event loop, so that the tab area has finished resizing
        // before its scroll position is chosen.
        QTimer::singleShot(0, this, [this] { keepSelectedTabInView(); });
    }
    return QWidget::eventFilter(watched, event);
}

// Called directly for each progress report and again from refreshView. Without a transfer the
// strip is hidden and its old texts are left alone.
void NerimRemoteFilesView::updateTransfer() {
    const auto& transfer = model_->transfer();
    transferStrip_->setVisible(transfer.has_value());
    if (!transfer) {
        return;
    }
    const auto title = QString::fromStdString(transfer->title);
    transferTitle_->setFullText(title);
    transferTitle_->setToolTip(title);
    transferCounts_->setText(QString::fromStdString(
        remoteTransferProgressText(context_.localization, transfer->completed, transfer->total)));
    transferBar_->setValue(static_cast<int>(
        std::lround(remoteTransferFraction(transfer->completed, transfer->total) * 1000)));
    // The counts grow as the bytes do: lay the line out again now, not a turn later.
    transferStrip_->layout()->activate();
}

// The row appears as soon as there is a status or an error. Both are passed on, and an error
// changes the text colour from secondary to the pending one.
void NerimRemoteFilesView::updateGitRow() {
    const bool shown = model_->gitStatus().has_value() || model_->gitStatusError().has_value();
    gitRow_->setVisible(shown);
    gitDivider_->setVisible(shown);
    const auto& error = model_->gitStatusError();
    gitContent_->present(model_->gitStatus(), error,
                         error ? NerimPalette::pending() : nerimSecondaryColor(gitRow_->palette()));
}

void NerimRemoteFilesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring a minimised window shows the pane again while appeared_ is still true, so the
    // tasks are not asked for twice.
    if (!appeared_) {
        appeared_ = true;
        updateTasks();
    }
}

void NerimRemoteFilesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hidden by its own window's minimising is not going away.
    if (!event->spontaneous()) {
        stopTasks();
    }
}

// The guard makes a second call harmless, as when the pane is hidden and then destroyed.
void NerimRemoteFilesView::stopTasks() {
    if (!appeared_) {
        return;
    }
    // Reset before cancelling, so that a refreshView from here on does not start the tasks again.
    appeared_ = false;
    directoryTask_.cancel();
    reloadTask_.cancel();
    watchFiles_.cancel();
    watchTree_.cancel();
    model_->cancelDirectoryRefresh();
}

// Offers each task its current key and a function that spawns its work. It runs at the end of
// every refreshView while the pane is shown, so the key is what tells a task's work apart from the
// last one; work that depends on something new needs it in its key.
void NerimRemoteFilesView::updateTasks() {
    const auto lifecycle = workspace_->fileLifecycle();
    const auto project = currentProject();
    directoryTask_.update(model_->currentLocation().path, [this](const std::string&) {
        return spawn([model = model_, workspace = workspace_] {
            return refreshDirectory(model, workspace);
        });
    });
    // The open files are read when the reload ends, so that files opened meanwhile are
    // fetched again too.
    auto paths = [pane = QPointer<NerimRemoteFilesView>(this), last = openPaths(project)] {
        return pane ? openPaths(pane->currentProject()) : last;
    };
    reloadTask_.update(lifecycle, [this, paths](const Lifecycle&) {
        return spawn([model = model_, workspace = workspace_, cache = cache_, paths] {
            return reloadAfterConnect(model, workspace, cache, paths);
        });
    });
    // This key covers the project as well as the lifecycle, since the files to watch come out of
    // it.
    watchFiles_.update(NerimFileWatchKey::of(project, lifecycle),
                       [this](const NerimFileWatchKey& key) {
                           return spawn([workspace = workspace_, paths = key.paths] {
                               return workspace->watchRemoteFiles(paths);
                           });
                       });
    // The root path is captured but is not part of the key; only the lifecycle is.
    watchTree_.update(lifecycle, [this, root = project.rootPath](const Lifecycle&) {
        return spawn([model = model_, workspace = workspace_, root] {
            return watchProjectTree(model, workspace, root);
        });
    });
}

// Files may have changed on the host while another application was in front. On return the open
// files' cached texts are invalidated and the loaded directories read again, whether or not the
// pane is shown.
void NerimRemoteFilesView::scenePhaseChanged(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) {
        return;
    }
    cache_->invalidatePaths(openPaths(currentProject()));
    spawn([model = model_, workspace = workspace_] { return refreshLoaded(model, workspace); });
}

// Any URLs are accepted while dragging; dropEvent sorts out which of them are local files.
void NerimRemoteFilesView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void NerimRemoteFilesView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

// Keeps the local files and skips the rest: a drop of one file and one web link uploads just the
// file.
void NerimRemoteFilesView::dropEvent(QDropEvent* event) {
    std::vector<std::filesystem::path> files;
    for (const auto& url : event->mimeData()->urls()) {
        // Sandboxed senders hand document-portal paths; they are local files too.
        if (url.isLocalFile()) {
            files.emplace_back(url.toLocalFile().toStdString());
        }
    }
    dropFiles(files);
    // Reported handled whatever the URLs were.
    event->acceptProposedAction();
}

void NerimRemoteFilesView::dropFiles(const std::vector<std::filesystem::path>& files) {
    upload(files);
}

// The list is taken by value and moved into the spawned function, so it does not depend on the
// caller's vector, which dropEvent destroys on return.
void NerimRemoteFilesView::upload(std::vector<std::filesystem::path> files) {
    spawn([model = model_, workspace = workspace_, files = std::move(files)] {
        return model->upload(files, workspace);
    });
}

// Made without a parent: the caller owns the pane until it places it in a widget.
std::unique_ptr<NerimRemoteFilesView>
makeRemoteFilesView(NerimRemoteFilesViewContext context,
                    std::shared_ptr<NerimHostWorkspace> workspace,
                    std::shared_ptr<NerimRemoteTextCache> cache, NerimRemoteProjectState project) {
    return std::make_unique<NerimRemoteFilesView>(context, std::move(workspace), std::move(cache),
                                                  std::move(project));
}

} // namespace nerim
