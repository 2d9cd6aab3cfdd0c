/*
 * Keeps the window's widgets in step with the model. User actions come in through the sidebar's
 * callbacks, change sidebarSelection_ or the model, and end in a refresh; model changes come in
 * through modelChanged, which adjusts the selection and queues a refresh. refresh() derives the
 * sidebar, the detail page and the two state-driven dialogs from current state, so it can run at
 * any time and as often as needed. Work that has to wait runs as tasks on the GUI executor, which
 * check that the model or view still exists before using it.
 */
#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLocale>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <ui/nerim_command_shortcuts.h>
#include <ui/nerim_language_follower.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_queue_once.h>
#include <ui/presentation/nerim_terminal_presentation_host.h>
#include <ui/root/nerim_host_overview_placeholder.h>
#include <ui/root/nerim_root_view.h>

namespace nerim {
namespace {

// Keeps the list's order, so two results differ after a reordering as well as after an addition or
// removal.
std::vector<UUID> hostIDs(const std::vector<NerimHostProfile>& hosts) {
    std::vector<UUID> ids;
    ids.reserve(hosts.size());
    for (const auto& host : hosts) {
        ids.push_back(host.id);
    }
    return ids;
}

QKeySequence toggleSidebarKeys() {
    for (const auto& shortcut : nerimCommandShortcuts()) {
        if (shortcut.command == NerimCommand::toggleSidebar) {
            return QKeySequence(shortcut.keys);
        }
    }
    // An empty sequence when the table has no entry for the command.
    return {};
}

// Runs `operation` on the GUI executor in a task nothing keeps; its failures are the model's
// or the workspace's to show.
void spawnDetached(GuiExecutor gui, std::function<asio::awaitable<void>()> operation) {
    // The lambda owns `operation`, and co_spawn keeps the lambda until the coroutine ends. That
    // matters because a coroutine made from a lambda reads its captures from the lambda object,
    // not from its own frame.
    asio::co_spawn(
        asio::any_io_executor(gui),
        [operation = std::move(operation)]() -> asio::awaitable<void> {
            try {
                co_await operation();
            } catch (...) {
            }
        },
        asio::detached);
}

// Holds the model until its pending changes are written.
asio::awaitable<void> writePendingChanges(std::shared_ptr<NerimAppModel> model) {
    co_await model->writePendingChanges();
}

} // namespace

// context_ is declared first and so initialised first; the members after it read from it, since
// the parameter has been moved from. The body builds the splitter, records what the model shows
// now and subscribes, then fills everything with a first refresh. The selection is restored later,
// on the first show.
NerimRootView::NerimRootView(NerimRootViewContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)),
      follower_(std::make_unique<NerimLanguageFollower>(context_.languagePreferences)),
      parking_(new NerimTerminalParking(this)),       // child
      splitter_(new QSplitter(Qt::Horizontal, this)), // child
      detail_(new QStackedWidget),                    // given to the splitter
      placeholder_(new NerimHostOverviewPlaceholder(
          context_.widgets, [this](UUID id) { select(NerimSidebarSelection::host(id)); })) {
    setAutoFillBackground(true);
    splitter_->setObjectName(QStringLiteral("rootSplitter"));
    detail_->setObjectName(QStringLiteral("rootDetail"));
    placeholder_->setObjectName(QStringLiteral("hostOverview"));
    // The window prefers the dark look whatever the desktop's palette.
    QPalette colours = nerimDarkPalette();
    colours.setColor(QPalette::Window, NerimPalette::windowBackground());
    setPalette(colours);
    applyLocale();

    auto* layout = new QHBoxLayout(this); // owned by the view
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);
    splitter_->setChildrenCollapsible(true);
    splitter_->setHandleWidth(1);
    // The splitter takes ownership in the next step; sidebar_ stays as a plain pointer to its
    // child.
    sidebar_ = makeSidebar().release();
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detail_);
    // The sidebar may be dragged shut, the detail may not. With stretch factors 0 and 1, a change
    // in the window's width goes to the detail.
    splitter_->setCollapsible(0, true);
    splitter_->setCollapsible(1, false);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    // The splitter fits these numbers to the width it really has.
    splitter_->setSizes({NerimSidebarView::idealWidth, 1000});
    // Follows drags of the handle. Dragging the sidebar from 250 to 0 marks it collapsed but
    // leaves sidebarWidth_ at the last width above zero, which toggleSidebar gives back.
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        const int width = splitter_->sizes().value(0);
        sidebarCollapsed_ = width == 0;
        if (width > 0) {
            sidebarWidth_ = width;
        }
    });
    detail_->addWidget(placeholder_);

    follower_->follow(*this, [this] { rebuildForLanguage(); });
    // Taken before subscribing, so the first notification is compared with the state the view was
    // built from.
    seenSelectedHostID_ = context_.model->selectedHostID();
    seenHostIDs_ = hostIDs(context_.model->hosts());
    modelSubscription_ = context_.model->changed().observe([this] { modelChanged(); });
    refresh();
}

// The order matters. Clearing alive_ first makes the tab bindings stop touching navigation_, and
// dropping the subscription before the pages keeps changes raised by their teardown from reaching
// modelChanged.
NerimRootView::~NerimRootView() {
    *alive_ = false;
    hostSync_.cancel();
    // A host edited in the last quarter second before the window went has not reached the host
    // sync store yet: a task of its own, which the exit waits for, takes it there.
    if (context_.model) {
        Task<void>::spawn(asio::any_io_executor(context_.gui),
                          [model = context_.model] { return writePendingChanges(model); });
    }
    modelSubscription_ = {};
    // The pages go before the local workspaces and the parking place they hand their terminals
    // back to.
    hostViews_.clear();
    localShellView_.reset();
    serialView_.reset();
}

std::string NerimRootView::text(std::string_view key) const {
    return context_.widgets.localization.text(key);
}

// The sidebar's own choice wins, because the local pages have no counterpart in the model. Without
// one, the model's selected host stands in, for example between construction and the first show.
std::optional<NerimSidebarSelection> NerimRootView::effectiveSelection() const {
    if (sidebarSelection_) {
        return sidebarSelection_;
    }
    if (const auto& id = context_.model->selectedHostID()) {
        return NerimSidebarSelection::host(*id);
    }
    return std::nullopt;
}

NerimRootView::SplitViewVisibility NerimRootView::splitViewVisibility() const {
    return sidebarCollapsed_ ? SplitViewVisibility::detailOnly : SplitViewVisibility::all;
}

// The central path for a choice by the user. sidebarSelection_ is set before the model is told, so
// that if the model reports back during the call, syncSelectionWithModel already sees the new
// choice: a local page stays selected when the model's host becomes empty.
void NerimRootView::select(std::optional<NerimSidebarSelection> selection) {
    sidebarSelection_ = selection;
    auto& model = *context_.model;
    if (!selection) {
        model.selectHost(std::nullopt);
    } else if (selection->isHost()) {
        model.selectHost(selection->hostID());
    } else if (selection->kind() == NerimSidebarSelection::Kind::localShell) {
        model.selectHost(std::nullopt);
        // Opens a first shell when there is none; coming back to the page with a shell running
        // adds no other. The callbacks may be unset, so each is tested before use.
        if (context_.localPages.sessionsEmpty && context_.localPages.sessionsEmpty() &&
            context_.localPages.newSession) {
            context_.localPages.newSession();
        }
    } else {
        // The remaining kind is the serial page, and choosing it scans the ports each time.
        model.selectHost(std::nullopt);
        if (context_.localPages.scanPorts) {
            context_.localPages.scanPorts();
        }
    }
    // At once rather than queued: the chosen page is painted in the next frame.
    refresh();
    // After the refresh, so the focus goes to the new page and not to the one just left.
    if (QWidget* shown = detail_->currentWidget()) {
        focusShownTerminal(*shown);
    }
}

// Runs on the first show and leaves a selection made before then alone. A host the model already
// has selected is taken over without selecting it again; otherwise the local shell opens through
// select(), which also starts a session if there is none.
void NerimRootView::restoreSelection() {
    if (sidebarSelection_) {
        return;
    }
    if (const auto& id = context_.model->selectedHostID()) {
        sidebarSelection_ = NerimSidebarSelection::host(*id);
        refresh();
    } else {
        select(NerimSidebarSelection::localShell());
    }
}

// A host selected in the model always moves the sidebar there. An empty selection in the model
// clears only a host choice: with the local shell or serial page chosen, no selected host is the
// normal state.
void NerimRootView::syncSelectionWithModel(const std::optional<UUID>& selectedHostID) {
    if (selectedHostID) {
        sidebarSelection_ = NerimSidebarSelection::host(*selectedHostID);
    } else if (sidebarSelection_ && sidebarSelection_->isHost()) {
        sidebarSelection_.reset();
    }
}

// Saves in a task and selects the host once the save is done. If the save throws, the lines after
// it do not run and the selection stays as it was.
void NerimRootView::saveHostFromEditor(NerimHostProfile profile) {
    std::weak_ptr<NerimAppModel> weakModel = context_.model;
    QPointer<NerimRootView> self(this);
    spawnDetached(context_.gui,
                  [weakModel, self, profile = std::move(profile)]() -> asio::awaitable<void> {
                      // The weak pointer lets a task that has not begun do nothing once the model
                      // is gone; from here on the lock holds the model through the save.
                      auto model = weakModel.lock();
                      if (!model) {
                          co_return;
                      }
                      const UUID id = profile.id;
                      co_await model->saveHost(profile);
                      // Checked after the wait and not before, since the view can be destroyed
                      // while the save runs.
                      if (self) {
                          self->sidebarSelection_ = NerimSidebarSelection::host(id);
                          self->refresh();
                      }
                  });
}

// Looks the host up again by id, because the list may have changed while the question was open.
// The model deletes by row: a host found third is passed as offset 2. A host no longer listed is
// simply forgotten.
void NerimRootView::deletePendingHost() {
    if (hostPendingDeletion_) {
        const auto& hosts = context_.model->hosts();
        const auto found = std::find_if(hosts.begin(), hosts.end(), [&](const auto& host) {
            return host.id == hostPendingDeletion_->id;
        });
        if (found != hosts.end()) {
            // Cleared before the model changes, so that a refresh caused by the deletion finds
            // nothing pending and does not ask again.
            hostPendingDeletion_.reset();
            context_.model->deleteHosts({static_cast<std::size_t>(found - hosts.begin())});
        }
    }
    hostPendingDeletion_.reset();
    scheduleRefresh();
}

// Takes the selection from the model after the deletion: its selected host if it has one, else
// none when a host was selected. A selected local page stays when the model has no host.
void NerimRootView::deleteHostRows(const std::set<std::size_t>& offsets) {
    context_.model->deleteHosts(offsets);
    if (const auto& id = context_.model->selectedHostID()) {
        sidebarSelection_ = NerimSidebarSelection::host(*id);
    } else if (const auto effective = effectiveSelection(); effective && effective->isHost()) {
        sidebarSelection_.reset();
    }
    scheduleRefresh();
}

// Gives a host's view a getter and a setter for its tab. The value itself is kept in navigation_,
// so it survives when the view is replaced, as on a change of language. Once the root view is
// being destroyed, reading gives the home tab and writing does nothing.
NerimHostTabBinding NerimRootView::tabSelection(const UUID& hostID) {
    // The binding outlives nothing it points at: the views holding it are pages of this view,
    // and their tasks check that the view is still there.
    std::weak_ptr<bool> alive = alive_;
    return {[this, alive, hostID] {
                return alive.lock() && *alive.lock() ? navigation_.tab(hostID)
                                                     : NerimHostWorkspaceTabID::home();
            },
            [this, alive, hostID](NerimHostWorkspaceTabID tab) {
                if (auto living = alive.lock(); living && *living) {
                    navigation_.setTab(hostID, std::move(tab));
                }
            }};
}

void NerimRootView::pruneNavigationState(const std::vector<UUID>& hostIDs) {
    navigation_.prune(hostIDs);
}

// Runs a command from the host's sidebar row against its workspace. The workspace is looked up
// when the task runs, not when the command is chosen; if there is none by then, nothing happens.
void NerimRootView::runHostConnectionAction(const UUID& hostID,
                                            NerimHostConnectionCommand command) {
    std::weak_ptr<NerimAppModel> weakModel = context_.model;
    spawnDetached(context_.gui, [weakModel, hostID, command]() -> asio::awaitable<void> {
        auto model = weakModel.lock();
        if (!model) {
            co_return;
        }
        const auto found = model->workspaces().find(hostID);
        if (found == model->workspaces().end()) {
            co_return;
        }
        // A copy of the shared pointer, because the model may drop the workspace from its map
        // while the command is waiting.
        const std::shared_ptr<NerimHostWorkspace> workspace = found->second;
        switch (command) {
        case NerimHostConnectionCommand::cancelConnect:
            co_await workspace->cancelConnect();
            break;
        case NerimHostConnectionCommand::cancelReconnect:
            co_await workspace->cancelReconnect();
            break;
        case NerimHostConnectionCommand::recoverConnection:
            co_await workspace->recoverConnection();
            break;
        case NerimHostConnectionCommand::disconnect:
            co_await workspace->disconnect();
            break;
        }
    });
}

void NerimRootView::addHost() {
    editingHost_.reset();
    openHostEditor();
}

// Hands the editor a copy of the profile. An id that is no longer in the list opens nothing.
void NerimRootView::editHost(const UUID& hostID) {
    for (const auto& host : context_.model->hosts()) {
        if (host.id == hostID) {
            editingHost_ = host;
            openHostEditor();
            return;
        }
    }
}

// Stores a copy, so the dialog keeps its name and id whatever happens to the list. An unknown id
// is ignored.
void NerimRootView::requestDeletion(const UUID& hostID) {
    for (const auto& host : context_.model->hosts()) {
        if (host.id == hostID) {
            hostPendingDeletion_ = host;
            applyDeletionDialog();
            return;
        }
    }
}

// Hides or shows the sidebar while the total width stays the same. With 250 and 750, hiding stores
// 250 and sets 0 and 1000; showing sets 250 and 750 again. The flag is flipped here because
// setSizes does not emit splitterMoved, which otherwise maintains it.
void NerimRootView::toggleSidebar() {
    auto sizes = splitter_->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (!sidebarCollapsed_) {
        if (sizes.value(0) > 0) {
            sidebarWidth_ = sizes.value(0);
        }
        splitter_->setSizes({0, total});
    } else {
        // The bound keeps the detail's size from going negative when the whole is narrower than
        // the stored sidebar.
        splitter_->setSizes({sidebarWidth_, std::max(0, total - sidebarWidth_)});
    }
    sidebarCollapsed_ = !sidebarCollapsed_;
}

// The shortcut is connected here rather than in the constructor, because window() gives the real
// top-level window only once the view has been placed in it. This runs at every show, so each step
// does nothing when its work is already done.
void NerimRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    connectSidebarToggle();
    if (!restored_) {
        restored_ = true;
        restoreSelection();
    }
    startHostSync();
}

void NerimRootView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window still counts as shown; a closed or hidden one does not.
    if (!event->spontaneous()) {
        hostSync_.cancel();
        // An empty handle lets the next show start a new loop at once, even if the cancelled one
        // has not finished yet.
        hostSync_ = {};
    }
}

// Keeps at most one running loop per view, since showEvent may come again while the loop runs. The
// task locks the model itself and refers to nothing in the view.
void NerimRootView::startHostSync() {
    if (hostSync_ && !hostSync_.isFinished()) {
        return;
    }
    hostSync_ = Task<void>::spawn(asio::any_io_executor(context_.gui),
                                  std::weak_ptr<NerimAppModel>(context_.model),
                                  [](std::weak_ptr<NerimAppModel> owner) -> asio::awaitable<void> {
                                      if (auto model = owner.lock()) {
                                          co_await model->runHostSyncLoop();
                                      }
                                  });
}

// Finds or makes the action for the toggle key and connects it once. sidebarToggle_ becomes null
// if the action is destroyed, and the next show then looks again.
void NerimRootView::connectSidebarToggle() {
    if (sidebarToggle_) {
        return;
    }
    // The window's own action when it has one (its menus own the key), else one of this view.
    const QKeySequence keys = toggleSidebarKeys();
    for (QAction* action : window()->actions()) {
        if (action->shortcut() == keys) {
            sidebarToggle_ = action;
            break;
        }
    }
    if (!sidebarToggle_) {
        auto* action = new QAction(this); // owned by the view
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        sidebarToggle_ = action;
    }
    connect(sidebarToggle_, &QAction::triggered, this, [this] { toggleSidebar(); });
}

// Reacts to a change of any kind by comparing with the values last seen. The selection follows the
// model only when the model's selected host really changed; otherwise an unrelated notification,
// such as a new connection status, could pull the user off a local page.
void NerimRootView::modelChanged() {
    auto& model = *context_.model;
    if (model.selectedHostID() != seenSelectedHostID_) {
        seenSelectedHostID_ = model.selectedHostID();
        syncSelectionWithModel(seenSelectedHostID_);
    }
    if (auto ids = hostIDs(model.hosts()); ids != seenHostIDs_) {
        seenHostIDs_ = std::move(ids);
        // Hosts that are gone lose their remembered tab, so navigation_ does not grow with every
        // host ever shown.
        pruneNavigationState(seenHostIDs_);
    }
    // A workspace tells its observers before its change: read the state on the next turn.
    scheduleRefresh();
}

// refreshQueued_ marks a refresh that is already waiting, so a burst of changes leads to one pass.
void NerimRootView::scheduleRefresh() {
    nerimQueueOnce(this, refreshQueued_, [this] { refresh(); });
}

// Derives everything shown from the current state. The sidebar and the host cards compare before
// they rebuild, which keeps repeated calls cheap.
void NerimRootView::refresh() {
    refreshSidebar();
    refreshDetail();
    applyErrorAlert();
    applyDeletionDialog();
}

// Builds the complete content of the sidebar and hands it over only if it differs, so an unchanged
// sidebar is left untouched.
void NerimRootView::refreshSidebar() {
    const auto& model = *context_.model;
    const auto effective = effectiveSelection();
    const auto& localization = context_.widgets.localization;
    NerimSidebarContent content;
    content.localShell = nerimLocalShellRowValue(
        localization, effective && effective->kind() == NerimSidebarSelection::Kind::localShell);
    content.serial = nerimSerialRowValue(
        localization, effective && effective->kind() == NerimSidebarSelection::Kind::serial);
    content.hosts.reserve(model.hosts().size());
    for (const auto& host : model.hosts()) {
        NerimHostRowValue row;
        row.host = host;
        row.status = model.workspaceStatus(host.id);
        // With no selection the optional is empty and equals no host, so no row is marked.
        row.selected = effective == NerimSidebarSelection::host(host.id);
        row.menu.isConnecting = model.isConnecting(host.id);
        row.menu.isReconnecting = model.isReconnecting(host.id);
        row.menu.isConnected = model.isConnected(host.id);
        row.menu.canUseNerimClient = model.canUseNerimClient(host.id);
        content.hosts.push_back(std::move(row));
    }
    if (content != sidebar_->content()) {
        sidebar_->setContent(content);
    }
}

NerimHostWorkspaceView* NerimRootView::hostView(const UUID& hostID) const {
    const auto found = hostViews_.find(hostID);
    return found == hostViews_.end() ? nullptr : found->second.get();
}

// Drops views whose workspace is gone, and also views whose host now has a different workspace
// object under the same id: such a view would still show the old one.
void NerimRootView::dropStaleHostViews() {
    const auto& workspaces = context_.model->workspaces();
    for (auto it = hostViews_.begin(); it != hostViews_.end();) {
        const auto live = workspaces.find(it->first);
        if (live == workspaces.end() || live->second != it->second->workspace()) {
            it = hostViews_.erase(it); // the view leaves the stack as it goes
        } else {
            ++it;
        }
    }
}

// Returns the kept view if it belongs to this very workspace, else builds one and adds it to the
// stack. Keeping views is what makes switching between hosts cheap.
NerimHostWorkspaceView&
NerimRootView::viewFor(const std::shared_ptr<NerimHostWorkspace>& workspace) {
    const UUID id = workspace->host().id;
    if (auto* view = hostView(id); view != nullptr && view->workspace() == workspace) {
        return *view;
    }
    hostViews_.erase(id); // a stale view of an earlier workspace
    NerimHostWorkspaceViewContext viewContext{context_.widgets,
                                              context_.gui,
                                              context_.clock,
                                              *parking_,
                                              {asio::any_io_executor(context_.gui),
                                               &context_.terminalPreferences,
                                               context_.viewEnvironment},
                                              context_.hostPages};
    auto view = std::make_unique<NerimHostWorkspaceView>(workspace, tabSelection(id), viewContext);
    view->setObjectName(QString::fromStdString("hostView-" + id.lowercaseString()));
    // The stack becomes the parent while hostViews_ stays the owner. Destroying a view takes it
    // out of its parent, so it is not deleted twice.
    detail_->addWidget(view.get());
    // Taken before the pointer is moved into the map, where the view itself keeps its address.
    auto& shown = *view;
    hostViews_[id] = std::move(view);
    return shown;
}

// Chooses the page for the effective selection, with the placeholder as the answer whenever
// nothing better exists: no selection, a host without a live workspace, or a local page whose
// maker is unset. Stale views go first, so that none of them can be chosen.
void NerimRootView::refreshDetail() {
    const auto& model = *context_.model;
    dropStaleHostViews();
    placeholder_->setHosts(model.hosts());
    QWidget* shown = placeholder_;
    const auto effective = effectiveSelection();
    if (effective && effective->isHost()) {
        if (const auto& workspace = model.selectedWorkspace()) {
            shown = &viewFor(workspace);
        }
    } else if (effective && effective->kind() == NerimSidebarSelection::Kind::localShell) {
        // Made on the first visit and then kept, so later visits find the page as it was left.
        if (localShellView_ == nullptr && context_.localPages.makeLocalShellView) {
            localShellView_ = context_.localPages.makeLocalShellView();
            localShellView_->setObjectName(QStringLiteral("localShellPage"));
            detail_->addWidget(localShellView_.get());
        }
        if (localShellView_ != nullptr) {
            shown = localShellView_.get();
        }
    } else if (effective) {
        if (serialView_ == nullptr && context_.localPages.makeSerialView) {
            serialView_ = context_.localPages.makeSerialView();
            serialView_->setObjectName(QStringLiteral("serialPage"));
            detail_->addWidget(serialView_.get());
        }
        if (serialView_ != nullptr) {
            shown = serialView_.get();
        }
    }
    if (detail_->currentWidget() != shown) {
        detail_->setCurrentWidget(shown);
    }
}

// The callbacks capture this view, which outlives the sidebar as its ancestor.
NerimSidebarActions NerimRootView::sidebarActions() {
    NerimSidebarActions actions;
    actions.select = [this](NerimSidebarSelection selection) { select(selection); };
    actions.connectionCommand = [this](const UUID& id, NerimHostConnectionCommand command) {
        runHostConnectionAction(id, command);
    };
    actions.editHost = [this](const UUID& id) { editHost(id); };
    actions.requestDeletion = [this](const UUID& id) { requestDeletion(id); };
    actions.addHost = [this] { addHost(); };
    actions.showKeyManager = [this] { showKeyManager(); };
    actions.showSettings = [this] { showSettings(); };
    // Asks the model at the moment of the call, whereas the state in the rows dates from the last
    // refresh.
    actions.menuState = [this](const UUID& id) -> std::optional<NerimHostMenuState> {
        const auto& model = *context_.model;
        return NerimHostMenuState{model.isConnecting(id), model.isReconnecting(id),
                                  model.isConnected(id), model.canUseNerimClient(id)};
    };
    return actions;
}

std::unique_ptr<NerimSidebarView> NerimRootView::makeSidebar() {
    auto sidebar = std::make_unique<NerimSidebarView>(context_.widgets, sidebarActions());
    sidebar->setObjectName(QStringLiteral("rootSidebar"));
    sidebar->setMinimumWidth(NerimSidebarView::minimumWidth);
    sidebar->setMaximumWidth(NerimSidebarView::maximumWidth);
    return sidebar;
}

void NerimRootView::applyLocale() {
    // The text is passed with its length, so it need not end in a null character.
    setLocale(QLocale(
        QString::fromUtf8(context_.languagePreferences.locale().data(),
                          static_cast<qsizetype>(context_.languagePreferences.locale().size()))));
    qtTranslations_.apply(context_.widgets.localization.effectiveLanguage());
}

// Replaces the sidebar, the placeholder and the pages, whose texts were set when they were built.
// sidebarSelection_, navigation_ and the model are untouched, so the same page comes back. Sizes,
// collapsed state and sidebar focus belong to the widgets being replaced and are read before
// anything changes.
void NerimRootView::rebuildForLanguage() {
    applyLocale();
    const QList<int> sizes = splitter_->sizes();
    const bool collapsed = sidebarCollapsed_;
    const QWidget* focused = focusWidget();
    const bool sidebarHadFocus = focused != nullptr && sidebar_->isAncestorOf(focused);
    auto fresh = makeSidebar();
    // The splitter hands the replaced sidebar back to its caller.
    const std::unique_ptr<QWidget> old(splitter_->replaceWidget(0, fresh.get()));
    sidebar_ = fresh.release(); // owned by the splitter
    // The pages start afresh; their terminals wait in the parking place and come back into the
    // new views, never re-created.
    hostViews_.clear();
    localShellView_.reset();
    serialView_.reset();
    // Deleting the old placeholder takes it out of the stack.
    const std::unique_ptr<QWidget> oldPlaceholder(placeholder_);
    placeholder_ = new NerimHostOverviewPlaceholder(
        context_.widgets, [this](UUID id) { select(NerimSidebarSelection::host(id)); });
    placeholder_->setObjectName(QStringLiteral("hostOverview"));
    // The old placeholder stays in the stack until this method returns. By then the refresh below
    // has made one of the new pages current, so the stack never has to pick a page itself.
    detail_->insertWidget(0, placeholder_); // owned by the stack
    splitter_->setSizes(sizes);
    sidebarCollapsed_ = collapsed;
    // Fills the new sidebar, which starts without content, and builds the page for the current
    // selection.
    refresh();
    retranslateDialogs();
    if (sidebarHadFocus) {
        // The focused widget went with the old sidebar, so keyboard use continues from the new
        // sidebar as a whole.
        sidebar_->setFocus();
    }
}

} // namespace nerim
