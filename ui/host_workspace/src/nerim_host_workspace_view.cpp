/*
 * Shows one host's workspace, either as a tab frame with terminal, project, forwarding and
 * overview content or as a connection page. Notifications from the workspace, the forwarding model
 * and the sessions schedule a refresh, which resolves the stored tab again and applies frame,
 * content and dialogs. User actions change the models or write the stored tab, and the next
 * refresh brings the widgets in line. Asynchronous model calls are spawned on the GUI executor;
 * they hold the shared models and guarded callbacks instead of the view, so they may outlive it.
 */
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <ui/bridge/nerim_shell_session_bridge.h>
#include <ui/bridge/nerim_terminal_surface.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>
#include <ui/host_workspace/nerim_host_workspace_view.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_queue_once.h>
#include <ui/nerim_text_style.h>
#include <ui/workspace/nerim_host_trust_presenter.h>

#include "host_workspace_look.h"
#include "nerim_host_tab_items.h"

namespace nerim {

namespace {

// The operation is taken by value so that it lives in this coroutine's frame until the awaited
// work ends. A lambda that is itself a coroutine reads its captures from the closure object, which
// would otherwise be gone after the first suspension.
asio::awaitable<void> runDetached(std::function<asio::awaitable<void>()> operation) {
    try {
        co_await operation();
    } catch (...) {
        // The workspace reports its failures through its own status and error message.
    }
}

} // namespace

// Builds the widgets once, subscribes to the models and renders the first state. The workspace
// must not be null, as the initialisers already call it. They also read workspace_, context_ and
// terminalPane_, so these must stay declared before the members that use them. Pages created
// without a parent, such as terminalPane_, get one when they are added to their stack.
NerimHostWorkspaceView::NerimHostWorkspaceView(std::shared_ptr<NerimHostWorkspace> workspace,
                                               NerimHostTabBinding selectedTab,
                                               NerimHostWorkspaceViewContext context,
                                               QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)), selectedTab_(std::move(selectedTab)),
      context_(std::move(context)),
      portForwarding_(
          std::dynamic_pointer_cast<NerimPortForwardingModel>(workspace_->portForwarding())),
      // NOLINTBEGIN(cppcoreguidelines-owning-memory): children of this view or its pages
      body_(new QStackedWidget(this)), frame_(new NerimTerminalWorkspaceView(context_.widgets)),
      content_(new QStackedWidget()), terminalPane_(new QWidget()),
      terminalStack_(new QStackedWidget(terminalPane_)),
      surface_(new NerimTerminalSurface(context_.parking, context_.bridge.preferences)),
      openingPage_(new QWidget()), overviewScroll_(new QScrollArea()), emptyPage_(new QWidget()) {
    // The backgrounds are fixed dark colours: texts over them take the dark palette's colours.
    setPalette(nerimDarkPalette());
    nerimFillBackground(*this, NerimPalette::windowBackground());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body_);
    body_->addWidget(frame_);
    connectionPage_ = makeConnectionPage();
    body_->addWidget(connectionPage_);

    // The terminal pane: the surface on the terminal backdrop, or the opening indicator.
    nerimFillBackground(*terminalPane_, NerimPalette::terminalBackdrop());
    auto* paneLayout = new QVBoxLayout(terminalPane_);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->addWidget(terminalStack_);
    terminalStack_->addWidget(surface_);
    auto* openingLayout = new QVBoxLayout(openingPage_);
    openingLayout->addStretch(1);
    auto* spinner = new QProgressBar(openingPage_);
    spinner->setRange(0, 0); // busy
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    openingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    openingLabel_ = new QLabel(openingPage_);
    openingLabel_->setAlignment(Qt::AlignCenter);
    openingLayout->addWidget(openingLabel_);
    openingLayout->addStretch(1);
    terminalStack_->addWidget(openingPage_);

    // The overview: a vertical scroll area with visible indicators.
    overviewScroll_->setWidgetResizable(true);
    overviewScroll_->setFrameShape(QFrame::NoFrame);
    overviewScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    overviewScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    overviewBody_ = new QWidget();
    nerimFillBackground(*overviewBody_, NerimPalette::windowBackground());
    overviewLayout_ = new QVBoxLayout(overviewBody_);
    overviewLayout_->setContentsMargins(24, 24, 24, 24);
    overviewLayout_->setSpacing(32);
    // Takes the spare height, so that content placed before it stays at the top.
    overviewLayout_->addStretch(1);
    overviewScroll_->setWidget(overviewBody_);
    // NOLINTEND(cppcoreguidelines-owning-memory)

    content_->addWidget(terminalPane_);
    content_->addWidget(overviewScroll_);
    content_->addWidget(emptyPage_);
    frame_->setContent(content_);
    adapter_ = std::make_unique<NerimTerminalWorkspaceAdapter<TabID>>(*frame_);

    // The callbacks hold their own share of the workspace and do not go through this view.
    trustPresenter_ = std::make_unique<NerimHostTrustPresenter>(
        *this,
        NerimSheetContext{context_.widgets.localization, context_.widgets.symbols, context_.gui,
                          context_.clock},
        [workspace = workspace_](NerimHostTrustRequest request) {
            return workspace->acceptHostTrust(std::move(request));
        },
        [workspace = workspace_] { return workspace->rejectHostTrust(); });

    // The observer callbacks capture a bare this, so the subscriptions must not outlive the view;
    // the destructor ends them first.
    workspaceSubscription_ = workspace_->observers().observe([this] { scheduleRefresh(); });
    if (portForwarding_) {
        forwardingSubscription_ =
            portForwarding_->observers().observe([this] { scheduleRefresh(); });
    }
    // Fills the view without waiting for a notification. Nothing has been seen before this first
    // pass, so it does not count as a change and opens no terminal.
    refresh();
}

// The subscriptions end first, so that no notification reaches a view being destroyed. The surface
// is emptied here because it still exists: the child widgets are deleted later, in the base class
// destructor.
NerimHostWorkspaceView::~NerimHostWorkspaceView() {
    workspaceSubscription_ = {};
    forwardingSubscription_ = {};
    sessionSubscriptions_.clear();
    // The terminal views belong to their sessions: they wait in the parking place.
    surface_->parkAll();
}

bool NerimHostWorkspaceView::isNerimHost() const {
    return workspace_->host().connectionProtocol == NerimHostProtocol::nerim;
}

std::string NerimHostWorkspaceView::text(std::string_view key) const {
    return context_.widgets.localization.text(key);
}

QString NerimHostWorkspaceView::qtext(std::string_view key) const {
    return QString::fromStdString(text(key));
}

std::string NerimHostWorkspaceView::terminalTitle(const NerimTerminalSummary& terminal) const {
    return nerimHostTerminalTitle(terminal, workspace_->sessionForTerminal(terminal.id).get());
}

// Returns a copy, which a spawned coroutine can keep after the list has changed, or nothing if no
// visible terminal has the id.
std::optional<NerimTerminalSummary>
NerimHostWorkspaceView::visibleTerminal(const std::string& id) const {
    for (auto& terminal : workspace_->visibleTerminals()) {
        if (terminal.id == id) {
            return terminal;
        }
    }
    return std::nullopt;
}

std::optional<NerimHostWorkspaceTabID> NerimHostWorkspaceView::resolvedTab() const {
    return nerimResolvedHostTab(*workspace_, portForwarding_.get(), selectedTab_.get());
}

QList<NerimHostWorkspaceView::TabItem> NerimHostWorkspaceView::tabItems() const {
    return nerimHostTabItems(*workspace_, portForwarding_.get());
}

// In a status other than connected or reconnecting, the frame stays for a resolved project tab
// with loaded content, so files already loaded remain on screen. A terminal tab gives way to the
// connection page then.
bool NerimHostWorkspaceView::showsTabFrame() const {
    const auto& status = workspace_->status();
    if (std::holds_alternative<NerimWorkspaceConnected>(status) ||
        std::holds_alternative<NerimWorkspaceReconnecting>(status)) {
        return true;
    }
    const auto tab = resolvedTab();
    return tab && tab->kind() == TabID::Kind::project &&
           workspace_->projectHasLoadedContent(tab->uuid());
}

QWidget* NerimHostWorkspaceView::currentContent() const {
    return content_->currentWidget();
}

// Starts the operation and returns without a handle to wait for or cancel it. Results come back
// through the models or through a callback from tabWriter.
void NerimHostWorkspaceView::spawn(std::function<asio::awaitable<void>()> operation) const {
    asio::co_spawn(asio::any_io_executor(context_.gui), runDetached(std::move(operation)),
                   asio::detached);
}

// The returned writer may outlive the view: it holds a copy of the setter, and the QPointer
// becomes null when the view is destroyed, so the tab is still stored but no refresh is scheduled.
// The refresh is asked for here because the view observes the models, not the tab binding.
std::function<void(NerimHostWorkspaceTabID)> NerimHostWorkspaceView::tabWriter() {
    return [set = selectedTab_.set, view = QPointer<NerimHostWorkspaceView>(this)](TabID tab) {
        set(std::move(tab));
        if (view) {
            view->scheduleRefresh();
        }
    };
}

void NerimHostWorkspaceView::writeTab(const TabID& tab) {
    tabWriter()(tab);
}

void NerimHostWorkspaceView::scheduleRefresh() {
    nerimQueueOnce(this, refreshQueued_, [this] { refresh(); });
}

// Rebuilds the subscriptions to match the current sessions. A known id keeps its subscription, a
// new one is observed, and what is left in the old map is dropped by the assignment. With
// subscriptions for a and b and sessions b and c, b is moved over, c is added and a is dropped.
void NerimHostWorkspaceView::observeSessions() {
    std::map<std::string, NerimObservers::Subscription> kept;
    for (const auto& session : workspace_->sessions()) {
        auto found = sessionSubscriptions_.find(session->id());
        if (found != sessionSubscriptions_.end()) {
            kept.emplace(session->id(), std::move(found->second));
        } else {
            kept.emplace(session->id(),
                         session->observers().observe([this] { scheduleRefresh(); }));
        }
    }
    sessionSubscriptions_ = std::move(kept);
}

void NerimHostWorkspaceView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget is shown; the flag limits this start to the
    // first. Later starts come from refresh.
    if (!shown_) {
        shown_ = true;
        openResolvedTerminal();
    }
}

// Applies the whole state in one pass, whatever triggered it. The sessions are observed first, so
// that one opened since the last pass can report its own changes from now on.
void NerimHostWorkspaceView::refresh() {
    observeSessions();
    const NerimWorkspaceStatus status = workspace_->status();
    const TabID stored = selectedTab_.get();
    // The sync runs on every change of the status or of the stored tab, not on the first
    // render (the first show starts it).
    const bool changed =
        (seenStatus_ && *seenStatus_ != status) || (seenStoredTab_ && *seenStoredTab_ != stored);
    // Kept for the comparison in the next pass. Going from reconnecting to connected with the same
    // stored tab makes changed true there.
    seenStatus_ = status;
    seenStoredTab_ = stored;

    if (showsTabFrame()) {
        applyFrame();
        body_->setCurrentWidget(frame_);
    } else {
        applyConnectionPage();
        body_->setCurrentWidget(connectionPage_);
    }
    applyDialogs();
    // A change before the first show is recorded but opens nothing; showEvent then works from the
    // state of that moment.
    if (changed && shown_) {
        openResolvedTerminal();
    }
}

// Gives the frame a complete new set of members, then picks the content. The tab is resolved once
// for both, so the selected item and the content below it agree.
void NerimHostWorkspaceView::applyFrame() {
    const auto resolved = resolvedTab();
    const bool connected = std::holds_alternative<NerimWorkspaceConnected>(workspace_->status());
    NerimTerminalWorkspaceAdapter<TabID>::Members members;
    members.tabs = tabItems();
    members.selectedID = resolved;
    // While reconnecting, the frame stays up but creating is switched off.
    members.canCreate = connected;
    members.closeHelp = "关闭标签";
    members.showsTabBar = true;
    members.select = [this](const TabItem& item) { selectTab(item.id); };
    members.close = [this](const TabItem& item) { closeTab(item.id); };
    members.create = [this] { createShell(); };
    members.home = [this] { writeTab(TabID::home()); };
    // False also when no tab could be resolved.
    members.isHomeSelected = resolved && resolved->isHome();
    members.createShell = [this] { createShell(); };
    members.createFiles = [this] { openRemoteFolder(); };
    members.claimInput = [this](const TabItem& item) { claimTabInput(item.id); };
    if (const auto* reconnecting = std::get_if<NerimWorkspaceReconnecting>(&workspace_->status())) {
        members.connectionStatusMessage = QString::fromStdString(
            title(NerimWorkspaceStatus(*reconnecting), context_.widgets.localization));
        // Set together with the message, and just while reconnecting.
        members.cancelConnectionStatus = [this] {
            spawn([workspace = workspace_] { return workspace->cancelReconnect(); });
        };
    }
    members.tabMenu = [this](const TabItem& item, QMenu& menu) { tabMenu(item.id, menu); };
    adapter_->apply(std::move(members));
    applyContent(resolved);
}

// Raises the page for the resolved tab. One project page and one forwarding page are kept at a
// time, each remembered with its id: a refresh for the same id keeps the widget and its view
// state, another id replaces it.
void NerimHostWorkspaceView::applyContent(const std::optional<TabID>& tab) {
    if (!tab) {
        // Without a resolved tab the pane shows the selected session, or the opening indicator if
        // there is none.
        showTerminalPane(workspace_->selectedSession());
        return;
    }
    switch (tab->kind()) {
    case TabID::Kind::terminal:
        showTerminalPane(workspace_->sessionForTerminal(tab->terminalID()));
        return;
    case TabID::Kind::project: {
        const NerimRemoteProjectState* project = nullptr;
        for (const auto& candidate : workspace_->remoteProjects()) {
            if (candidate.id == tab->uuid()) {
                project = &candidate;
                break;
            }
        }
        // Covers a project that is no longer listed as well as a context that supplies no files
        // view.
        if (project == nullptr || !context_.pages.filesView) {
            content_->setCurrentWidget(emptyPage_);
            return;
        }
        // A different project gets a fresh files view with fresh view state.
        if (!projectPage_ || projectPageID_ != project->id) {
            // Project A, then home, then A again reuses the page; A, then B, then A builds the
            // page for A twice.
            if (projectPage_) {
                // removeWidget takes the page out of the stack without deleting it. deleteLater
                // leaves the deletion to the event loop, so a call still running in the old page
                // can return first.
                content_->removeWidget(projectPage_);
                projectPage_->deleteLater();
            }
            // Ownership passes from the unique_ptr to the stack, which becomes the parent in
            // addWidget below.
            projectPage_ = context_.pages.filesView(workspace_, *project).release();
            projectPageID_ = project->id;
            content_->addWidget(projectPage_);
        }
        content_->setCurrentWidget(projectPage_);
        return;
    }
    case TabID::Kind::forwarding:
        if (!portForwarding_ || !context_.pages.portDetail) {
            content_->setCurrentWidget(emptyPage_);
            return;
        }
        // Kept and replaced in the same way as the project page, by the rule's id.
        if (!forwardingPage_ || forwardingPageID_ != tab->uuid()) {
            if (forwardingPage_) {
                content_->removeWidget(forwardingPage_);
                forwardingPage_->deleteLater();
            }
            forwardingPage_ = context_.pages.portDetail(portForwarding_, tab->uuid()).release();
            forwardingPageID_ = tab->uuid();
            content_->addWidget(forwardingPage_);
        }
        content_->setCurrentWidget(forwardingPage_);
        return;
    case TabID::Kind::home:
        applyOverview();
        content_->setCurrentWidget(overviewScroll_);
        return;
    }
}

// Chooses between the surface and the opening indicator. A missing session and a session without a
// bridge look the same here: the indicator stays until a later refresh finds a bridge.
void NerimHostWorkspaceView::showTerminalPane(const std::shared_ptr<NerimShellSession>& session) {
    openingLabel_->setText(qtext("正在打开 Shell…"));
    content_->setCurrentWidget(terminalPane_);
    std::shared_ptr<NerimTerminalBridge> bridge;
    if (session) {
        bridge = nerimShellSessionBridge(*session, context_.bridge);
    }
    if (!bridge) {
        terminalStack_->setCurrentWidget(openingPage_);
        return;
    }
    // This runs on each refresh of a terminal tab, so a bridge already on the surface is not shown
    // again.
    if (surface_->currentBridge() != bridge) {
        surface_->showBridge(bridge);
    }
    terminalStack_->setCurrentWidget(surface_);
}

// --- Tab actions ---

void NerimHostWorkspaceView::selectTab(const TabID& tab) {
    // Project, rule and home tabs are written at once. A terminal's tab is written by
    // openTerminalTab after its session exists, so a failed opening leaves the stored tab as it
    // was. A terminal that is no longer visible is ignored.
    switch (tab.kind()) {
    case TabID::Kind::project:
        writeTab(tab);
        workspace_->selectRemoteProject(tab.uuid());
        return;
    case TabID::Kind::forwarding:
    case TabID::Kind::home:
        writeTab(tab);
        return;
    case TabID::Kind::terminal:
        if (auto terminal = visibleTerminal(tab.terminalID())) {
            openTerminalTab(*terminal);
        }
        return;
    }
}

// The summary is copied into the coroutine, which runs on after this call returns. The session is
// looked up after the wait, since selecting the terminal may end without one.
void NerimHostWorkspaceView::openTerminalTab(const NerimTerminalSummary& terminal) {
    spawn([workspace = workspace_, write = tabWriter(), terminal]() -> asio::awaitable<void> {
        co_await workspace->selectTerminal(terminal);
        if (workspace->sessionForTerminal(terminal.id)) {
            write(TabID::terminal(terminal.id));
        }
    });
}

// Projects and rules are closed in the model right away. A terminal is detached, not terminated,
// in a coroutine; its stored tab is left to nerimResolvedHostTab, which falls back once the
// terminal is no longer visible.
void NerimHostWorkspaceView::closeTab(const TabID& tab) {
    const auto items = tabItems();
    // Closing the last item stores home beforehand. This matters for a terminal, whose case below
    // does not write the tab.
    if (items.size() == 1 && items.front().id == tab) {
        writeTab(TabID::home());
    }
    switch (tab.kind()) {
    case TabID::Kind::project:
        workspace_->closeRemoteProject(tab.uuid());
        // Closing a tab in the background must not move the user: with project A stored, closing B
        // leaves A stored.
        if (selectedTab_.get() == tab) {
            writeTab(TabID::home());
        }
        return;
    case TabID::Kind::forwarding:
        if (portForwarding_) {
            // closeDetail removes every occurrence of the id.
            portForwarding_->closeDetail(tab.uuid());
        }
        if (selectedTab_.get() == tab) {
            writeTab(TabID::home());
        }
        return;
    case TabID::Kind::terminal:
        if (auto terminal = visibleTerminal(tab.terminalID())) {
            spawn([workspace = workspace_, terminal = *terminal] {
                return workspace->detachTerminal(terminal);
            });
        }
        return;
    case TabID::Kind::home:
        return;
    }
}

// The workspace's selection after the wait is taken as the new terminal. If nothing is selected,
// the stored tab stays.
void NerimHostWorkspaceView::createShell() {
    spawn([workspace = workspace_, write = tabWriter()]() -> asio::awaitable<void> {
        co_await workspace->createTerminal();
        if (const auto& selected = workspace->selectedSessionID()) {
            write(TabID::terminal(*selected));
        }
    });
}

void NerimHostWorkspaceView::claimTabInput(const TabID& tab) {
    if (tab.kind() != TabID::Kind::terminal) {
        return;
    }
    // A terminal known just by its summary has no session to claim input for.
    if (auto session = workspace_->sessionForTerminal(tab.terminalID())) {
        spawn([workspace = workspace_, session] { return workspace->claimInput(session); });
    }
}

// Selects the terminal behind the resolved tab once connected. Status and stored tab are read
// inside the coroutine, so they are those of the moment it runs, not of the moment it was spawned.
// A fallback tab is opened too but not written to the binding.
void NerimHostWorkspaceView::openResolvedTerminal() {
    spawn([workspace = workspace_, forwarding = portForwarding_,
           get = selectedTab_.get]() -> asio::awaitable<void> {
        if (!std::holds_alternative<NerimWorkspaceConnected>(workspace->status())) {
            co_return;
        }
        const auto tab = nerimResolvedHostTab(*workspace, forwarding.get(), get());
        if (!tab || tab->kind() != TabID::Kind::terminal) {
            co_return;
        }
        for (const auto& terminal : workspace->visibleTerminals()) {
            if (terminal.id == tab->terminalID()) {
                co_await workspace->selectTerminal(terminal);
                // The first match ends the search; the models may have changed during the wait.
                co_return;
            }
        }
    });
}

// --- Overview actions ---

void NerimHostWorkspaceView::beginTerminalRename(const NerimTerminalSummary& terminal) {
    renameTarget_ = terminal;
    // Starts from the custom name, or from empty text if there is none, and not from the shown
    // title, which may be derived from the session or the directory.
    renameName_ =
        nerimHostTerminalCustomName(terminal, workspace_->sessionForTerminal(terminal.id).get())
            .value_or(std::string());
    applyDialogs();
}

// Records the request; the terminal is ended by confirmTerminalTermination. One action is pending
// at a time, so this replaces an earlier request, a project removal included.
void NerimHostWorkspaceView::requestTerminalTermination(const NerimTerminalSummary& terminal,
                                                        std::string title) {
    pendingOverviewAction_ = OverviewAction{OverviewAction::Kind::terminateTerminal, terminal.id,
                                            UUID(), std::move(title)};
    applyDialogs();
}

// The stored tab decides what is shown, while the workspace's own selection serves as the fallback
// in nerimResolvedHostTab, so both are set.
void NerimHostWorkspaceView::openProject(const NerimRemoteProjectState& project) {
    writeTab(TabID::project(project.id));
    workspace_->selectRemoteProject(project.id);
}

void NerimHostWorkspaceView::beginProjectRename(const NerimRemoteProjectState& project) {
    projectRenameTarget_ = project;
    applyDialogs();
}

// Uses the same slot as the termination request. The kind tells which id counts: here the
// project's, with the terminal id left empty.
void NerimHostWorkspaceView::requestProjectRemoval(const NerimRemoteProjectState& project) {
    pendingOverviewAction_ = OverviewAction{OverviewAction::Kind::deleteProject, std::string(),
                                            project.id, project.displayName};
    applyDialogs();
}

void NerimHostWorkspaceView::openRemoteFolder() {
    showingDirectoryPicker_ = true;
    applyDialogs();
}

void NerimHostWorkspaceView::openForwardingDetail(const UUID& ruleID) {
    // The model must list the rule among its detail tabs before the refresh, or the forwarding tab
    // resolves to home. Without a model it does so in any case.
    if (portForwarding_) {
        portForwarding_->openDetail(ruleID);
    }
    writeTab(TabID::forwarding(ruleID));
}

void NerimHostWorkspaceView::connectHost() {
    spawn([workspace = workspace_] { return workspace->ensureConnected(); });
}

void NerimHostWorkspaceView::cancelConnecting() {
    spawn([workspace = workspace_] { return workspace->cancelConnect(); });
}

// The pending action is cleared whatever the lookup finds. The id must not refer into
// pendingOverviewAction_, since it is read after the reset. The search goes through
// remoteTerminals, so it does not depend on the terminal having a tab.
void NerimHostWorkspaceView::confirmTerminalTermination(const std::string& terminalID) {
    pendingOverviewAction_.reset();
    applyDialogs();
    // Looked up again: the terminal may have ended elsewhere meanwhile.
    for (const auto& terminal : workspace_->remoteTerminals()) {
        if (terminal.id == terminalID) {
            spawn([workspace = workspace_, terminal] {
                return workspace->terminateTerminal(terminal);
            });
            return;
        }
    }
}

// As with a termination, the id is used after the reset and must not refer into the pending
// action. Clearing it before the deletion means that a refresh caused by the deletion finds no
// action waiting.
void NerimHostWorkspaceView::confirmProjectRemoval(const UUID& projectID) {
    pendingOverviewAction_.reset();
    applyDialogs();
    workspace_->deleteRemoteProject(projectID);
}

void NerimHostWorkspaceView::dismissOverviewAction() {
    pendingOverviewAction_.reset();
    applyDialogs();
}

// The project's id is not taken from the open call, so the project is found by its root path. If
// no path matches exactly, the stored tab stays; the picker flag is cleared either way.
void NerimHostWorkspaceView::openPickedFolder(const std::string& path, const std::string& name) {
    workspace_->openRemoteProject(path, name);
    for (const auto& project : workspace_->remoteProjects()) {
        if (project.rootPath == path) {
            writeTab(TabID::project(project.id));
            break;
        }
    }
    showingDirectoryPicker_ = false;
    applyDialogs();
}

} // namespace nerim
