/*
 * Shows the workspace's shell sessions as tabs over one page stack, with an empty-state page when
 * none is selected. User actions go to the workspace, whose notification runs a refresh that
 * rebuilds the tabs and switches the page, so the view keeps no selection of its own. The
 * workspace is held by reference and must outlive the view, whose destructor still walks its
 * sessions.
 */
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <ui/local_shell/nerim_local_shell_workspace_view.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_empty_state_page.h>

namespace nerim {

namespace {

QString lookup(const NerimLocalization& localization, std::string_view key) {
    return QString::fromStdString(localization.text(key));
}

} // namespace

NerimLocalShellWorkspaceView::NerimLocalShellWorkspaceView(NerimLocalShellWorkspace& workspace,
                                                           NerimWidgetContext context,
                                                           QWidget* parent)
    : QWidget(parent), workspace_(workspace), context_(context),
      // Both owned by this view (the stack through the frame).
      frame_(new NerimTerminalWorkspaceView(context, this)), stack_(new QStackedWidget()) {
    // The backgrounds are fixed dark colours: the texts over them take the dark palette's
    // colours whatever the desktop's palette.
    setPalette(nerimDarkPalette());
    placeholder_ = makePlaceholder();
    nerimFillBackground(*this, NerimPalette::windowBackground());
    nerimFillBackground(*stack_, NerimPalette::terminalBackdrop());
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the view
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);
    stack_->addWidget(placeholder_);
    frame_->setContent(stack_);
    adapter_ = std::make_unique<NerimTerminalWorkspaceAdapter<QUuid>>(*frame_);
    // Comes after the placeholder and the adapter are made, since a refresh uses both. The direct
    // call below fills the view before the first change.
    subscription_ = workspace_.observe([this] { refresh(); });
    refresh();
}

NerimLocalShellWorkspaceView::~NerimLocalShellWorkspaceView() {
    // Stops refreshes first, so none can put a host back while the hosts are taken out.
    subscription_ = {};
    for (const auto& session : workspace_.sessions()) {
        if (auto* host = session->storedPresentationHost(); host != nullptr) {
            if (stack_->indexOf(host) >= 0) {
                stack_->removeWidget(host);
                // removeWidget leaves the stack as the host's parent, and a Qt parent deletes its
                // children. Detaching keeps the host alive for its session, which still refers to
                // it.
                host->setParent(nullptr);
            }
        }
    }
}

NerimEmptyStatePage* NerimLocalShellWorkspaceView::makePlaceholder() {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the page goes to the stack
    auto* page = new NerimEmptyStatePage(NerimPalette::terminalBackdrop());
    QObject::connect(&page->actionButton(), &QPushButton::clicked, page,
                     [this] { workspace_.newSession(); });
    return page;
}

// Refreshing is enough, because each run looks the placeholder's texts up again.
void NerimLocalShellWorkspaceView::retranslate() {
    refresh();
}

void NerimLocalShellWorkspaceView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The screen never opens empty.
    if (workspace_.sessions().empty()) {
        // The workspace's notification runs the refresh, so none is called here. Closing the last
        // tab does not come this way: the placeholder then stays until a shell is opened or the
        // view is shown again.
        workspace_.newSession();
    }
}

void NerimLocalShellWorkspaceView::refresh() {
    NerimTerminalWorkspaceAdapter<QUuid>::Members members;
    for (const auto& session : workspace_.sessions()) {
        NerimTerminalTabItem<QUuid> item;
        item.id = session->id();
        item.title = session->title();
        item.status = session->status();
        item.isClosable = true;
        members.tabs.push_back(std::move(item));
    }
    members.selectedID = workspace_.selectedSessionID();
    members.canCreate = true;
    members.closeHelp = std::string(closeHelpKey);
    members.showsTabBar = true;
    members.select = [this](const NerimTerminalTabItem<QUuid>& item) {
        workspace_.setSelectedSessionID(item.id);
    };
    members.close = [this](const NerimTerminalTabItem<QUuid>& item) { workspace_.close(item.id); };
    members.create = [this] { workspace_.newSession(); };
    adapter_->apply(std::move(members));

    const QColor secondary = nerimSecondaryColor(palette());
    placeholder_->setSymbol(
        context_.symbols.pixmap("terminal", secondary, 40, devicePixelRatioF()));
    placeholder_->setTitle(lookup(context_.localization, emptyTitleKey));
    placeholder_->setActionText(lookup(context_.localization, newShellKey));
    showSelectedPage();
}

void NerimLocalShellWorkspaceView::showSelectedPage() {
    NerimLocalShellSession* session = workspace_.selectedSession();
    // Also taken when the selected id matches no session.
    if (session == nullptr) {
        stack_->setCurrentWidget(placeholder_);
        return;
    }
    NerimTerminalPresentationHost& host = session->presentationHost();
    // A host joins the stack once, on its first selection; later selections find its index and
    // only switch pages.
    if (stack_->indexOf(&host) < 0) {
        stack_->addWidget(&host);
    }
    stack_->setCurrentWidget(&host);
}

} // namespace nerim
