/*
 * Stacks the top bar, a divider, the connection status strip and the content in one column and
 * drives them from a single members value. apply stores that value and pushes it into the widgets;
 * clicks come back through signals and the tab events and run the closures held in members_ at
 * that moment. Tab widgets are kept by key from one apply to the next, so a tab that stays in the
 * list keeps its widget. apply skips laying out the bar when the tabs, their order, their widths
 * and the home button's visibility are unchanged.
 */
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <ui/shared/nerim_bar_button.h>
#include <ui/shared/nerim_terminal_workspace_view.h>

#include "nerim_connection_status_strip.h"
#include "nerim_terminal_tab_widget.h"
#include "nerim_workspace_top_bar.h"

namespace nerim {
namespace {

// Runs a copy: the closure may apply new members, which replaces the stored one.
template <class F, class... A>
void call(const F& stored, A&&... arguments) {
    // An unset closure is skipped, so the callers need no check of their own.
    if (stored) {
        F copy = stored;
        copy(std::forward<A>(arguments)...);
    }
}

// The keys passed in below are whole Chinese phrases: editing one changes what is looked up, not
// just a text.
QString lookup(const NerimLocalization& localization, std::string_view key) {
    return QString::fromStdString(localization.text(key));
}

} // namespace

// The tabs keep a reference to this one struct, so it has to stay at the same address while they
// report to it.
struct NerimTerminalWorkspaceView::Parts {
    NerimTabEvents events;
};

NerimTerminalWorkspaceView::NerimTerminalWorkspaceView(NerimWidgetContext context, QWidget* parent)
    : QWidget(parent), context_(context), parts_(std::make_unique<Parts>()),
      // All owned by the view.
      topBar_(new NerimWorkspaceTopBar(context.symbols, this)),
      topDivider_(new NerimDividerLine(this)), statusStrip_(new NerimConnectionStatusStrip(this)),
      contentHost_(new QWidget(this)) {
    auto* layout = new QVBoxLayout(this); // owned by the view
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar_);
    layout->addWidget(topDivider_);
    layout->addWidget(statusStrip_);
    // The stretch gives the content the height that the rows above leave over.
    layout->addWidget(contentHost_, 1);
    auto* contentLayout = new QVBoxLayout(contentHost_); // owned by the host
    contentLayout->setContentsMargins(0, 0, 0, 0);
    statusStrip_->hide();
    topBar_->home()->hide();

    auto& events = parts_->events;
    events.clicked = [this](NerimTabKey key) { call(members_.select, key); };
    events.closeClicked = [this](NerimTabKey key) { call(members_.close, key); };
    events.claimClicked = [this](NerimTabKey key) { call(members_.claimInput, key); };
    events.menuRequested = [this](NerimTabKey key, QPoint at) { showTabMenu(key, at); };

    connect(topBar_->home(), &QAbstractButton::clicked, this, [this] { call(members_.home); });
    connect(topBar_->create(), &QAbstractButton::clicked, this, [this] {
        // With a menu attached the button is there to open it, and create is left alone.
        if (topBar_->create()->menu() == nullptr) {
            call(members_.create);
        }
    });
    auto* menu = topBar_->createMenu();
    // The actions start without text. apply fills them in by position, 0 for the shell and 1 for
    // the files, so the order of these two calls matters.
    auto* shell = menu->addAction(
        context.symbols.icon("terminal", palette().color(QPalette::WindowText), 16), QString());
    auto* files = menu->addAction(
        context.symbols.icon("folder.badge.plus", palette().color(QPalette::WindowText), 16),
        QString());
    connect(shell, &QAction::triggered, this, [this] { call(members_.createShell); });
    connect(files, &QAction::triggered, this, [this] { call(members_.createFiles); });
    connect(statusStrip_->cancelButton(), &QPushButton::clicked, this,
            [this] { call(members_.cancelConnectionStatus); });
    // Empty members bring the widgets into a defined state before the owner's first apply.
    apply({});
}

// Defined here, where Parts is complete, as the unique_ptr needs to delete it.
NerimTerminalWorkspaceView::~NerimTerminalWorkspaceView() = default;

void NerimTerminalWorkspaceView::apply(NerimTerminalWorkspaceMembers members) {
    members_ = std::move(members);
    const auto& localization = context_.localization;

    topBar_->setVisible(members_.showsTabBar);
    topDivider_->setVisible(members_.showsTabBar);

    auto* home = topBar_->home();
    bool homeShown = static_cast<bool>(members_.home);
    // Read before setVisible below: hidden though it should show, or shown though it should hide,
    // is a change.
    bool homeChanged = home->isHidden() == homeShown;
    home->setVisible(homeShown);
    home->setHighlighted(members_.isHomeSelected);
    home->setToolTip(lookup(localization, "返回连接全览"));

    auto* create = topBar_->create();
    create->setEnabled(members_.canCreate);
    // The menu needs both closures; with just one of them the button stays a plain one that runs
    // create.
    bool menuForm = members_.createShell && members_.createFiles;
    auto* menu = topBar_->createMenu();
    if (menuForm) {
        auto actions = menu->actions();
        actions[0]->setText(lookup(localization, "新建 Shell"));
        actions[1]->setText(lookup(localization, "打开远程文件夹"));
        create->setMenu(menu);
        create->setToolTip(lookup(localization, "新建 Shell 或打开远程文件夹"));
    } else {
        // This only detaches the menu; the bar still owns it, and a later apply can set it again.
        create->setMenu(nullptr);
        create->setToolTip(QString());
    }

    bool stripShown = members_.connectionStatusMessage.has_value();
    statusStrip_->setVisible(stripShown);
    if (stripShown) {
        statusStrip_->setMessage(*members_.connectionStatusMessage);
        statusStrip_->setCancelText(lookup(localization, "取消重连"));
    }
    statusStrip_->setCancelShown(static_cast<bool>(members_.cancelConnectionStatus));

    applyTabs(members_);
    // Showing or hiding home shifts the strip by 34 pixels (28 for the button and 6 of spacing),
    // even when applyTabs found nothing to lay out.
    if (homeChanged) {
        topBar_->relayout();
    }
}

void NerimTerminalWorkspaceView::applyTabs(const NerimTerminalWorkspaceMembers& members) {
    const auto& localization = context_.localization;
    NerimTabTexts texts{QString::fromStdString(localization.text(members.closeHelp)),
                        lookup(localization, "接管编辑权"),
                        lookup(localization, "正在接管编辑权…")};
    bool claimAvailable = static_cast<bool>(members.claimInput);
    bool relayout = false;
    QList<NerimTerminalTabWidget*> ordered;
    ordered.reserve(members.tabs.size());
    QHash<NerimTabKey, NerimTerminalTabWidget*> kept;
    kept.reserve(members.tabs.size());
    for (const auto& tab : members.tabs) {
        // Taking the widget out of the old map leaves only the vanished tabs in it after the loop.
        // The ids must be distinct: a second tab with the same id would find nothing to take and
        // get another widget.
        NerimTerminalTabWidget* widget = tabWidgets_.take(tab.id);
        if (widget == nullptr) {
            // Owned by the strip.
            widget =
                new NerimTerminalTabWidget(tab, context_.symbols, parts_->events, topBar_->strip());
            // A child created under a parent that is already visible stays hidden until it is
            // shown.
            widget->show();
            relayout = true;
        } else if (widget->setTab(tab)) {
            relayout = true;
        }
        widget->setSelected(members.selectedID == tab.id);
        widget->setClaimAvailable(claimAvailable);
        widget->setTexts(texts);
        ordered.push_back(widget);
        kept.insert(tab.id, widget);
    }
    for (auto* vanished : std::as_const(tabWidgets_)) {
        // Later: this may run inside one of the tab's own clicks.
        vanished->hide();
        vanished->deleteLater();
        relayout = true;
    }
    tabWidgets_ = std::move(kept);
    // The same tabs with the same widths can still arrive in a new order: A, B turned into B, A
    // differs at index 0. A vanished tab has already set relayout, so no widget due for deletion
    // is left in shownOrder_.
    if (!relayout) {
        for (qsizetype i = 0; i < ordered.size() && !relayout; ++i) {
            relayout = i >= shownOrder_.size() || shownOrder_[i] != ordered[i];
        }
        relayout = relayout || ordered.size() != shownOrder_.size();
    }
    if (relayout) {
        shownOrder_ = ordered;
        topBar_->setTabs(std::move(ordered));
    }
}

void NerimTerminalWorkspaceView::showTabMenu(NerimTabKey key, QPoint globalPosition) {
    if (!members_.tabMenu) {
        return;
    }
    auto* menu = new QMenu(this); // owned by the view until it closes
    menu->setAttribute(Qt::WA_DeleteOnClose);
    call(members_.tabMenu, key, *menu);
    if (menu->isEmpty()) {
        // A menu that was never shown never closes either, so WA_DeleteOnClose would not remove
        // it.
        delete menu;
        return;
    }
    // popup returns at once, so the tab's event handler is not held up while the menu is open.
    menu->popup(globalPosition);
}

void NerimTerminalWorkspaceView::setContent(QWidget* content) {
    if (content_ == content) {
        return;
    }
    // The view owns its content: the old widget is deleted here, and null leaves the host empty.
    delete content_.data();
    content_ = content;
    if (content != nullptr) {
        contentHost_->layout()->addWidget(content);
    }
}

QWidget* NerimTerminalWorkspaceView::topBar() const {
    return topBar_;
}

QWidget* NerimTerminalWorkspaceView::statusStrip() const {
    return statusStrip_;
}

QWidget* NerimTerminalWorkspaceView::homeButton() const {
    return topBar_->home();
}

QWidget* NerimTerminalWorkspaceView::createControl() const {
    return topBar_->create();
}

QMenu* NerimTerminalWorkspaceView::createMenu() const {
    // Null while the button is in its plain form, unlike the bar's createMenu, which returns the
    // menu whether attached or not.
    return topBar_->create()->menu();
}

bool NerimTerminalWorkspaceView::isCreateHovered() const {
    return topBar_->create()->isHovered();
}

QWidget* NerimTerminalWorkspaceView::tabWidget(NerimTabKey key) const {
    // An unknown key gives null.
    return tabWidgets_.value(key);
}

QWidget* NerimTerminalWorkspaceView::closeButton(NerimTabKey key) const {
    auto* tab = tabWidgets_.value(key);
    return tab != nullptr ? tab->closeButton() : nullptr;
}

QWidget* NerimTerminalWorkspaceView::claimButton(NerimTabKey key) const {
    auto* tab = tabWidgets_.value(key);
    return tab != nullptr ? tab->claimButton() : nullptr;
}

} // namespace nerim
