/*
 * Builds the overview of a host, with its shell and Files cards, and the page that offers to
 * connect. applyOverview() reduces everything shown to a signature string and rebuilds both card
 * sections only when that string changes. Each card is described by a CardRows and a list of
 * CardButtonSpec, from which makeCard() makes the widgets; its click handlers carry copies of the
 * terminal or project. The connection page works in two steps: makeConnectionPage() creates the
 * widgets and must run before applyConnectionPage(), which fills them from the workspace's status.
 */
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <ui/forwarding/model/nerim_port_forwarding_model.h>
#include <ui/host_workspace/nerim_host_workspace_view.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_plain_text.h>
#include <ui/shared/adaptive_grid_layout.h>
#include <ui/shared/elided_label.h>
#include <ui/shared/nerim_host_overview_add_card.h>
#include <ui/shared/nerim_overview_card_button.h>
#include <ui/shared/nerim_overview_card_surface.h>
#include <ui/shared/nerim_overview_icon_button.h>

#include "host_workspace_look.h"
#include "nerim_host_tab_items.h"

namespace nerim {

namespace {

QColor redColor() {
    return QColor::fromRgbF(1.0f, 0.27f, 0.23f);
}

// Text of a path from the server: UTF-8, each ill-formed sequence one U+FFFD.
QString decodedPath(const std::string& bytes) {
    // The explicit length matters: a conversion from a bare C string would stop at the first zero
    // byte.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// NOLINTBEGIN(cppcoreguidelines-owning-memory): every widget made here has a parent or is
// handed to a layout that gives it one

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* made = new QLabel(parent);
    usePlainText(*made);
    made->setText(text);
    made->setFont(font);
    useForeground(*made, color);
    made->setTextInteractionFlags(Qt::NoTextInteraction);
    // The label lets the mouse through, so a click or hover on the text reaches the card button
    // beneath it.
    made->setAttribute(Qt::WA_TransparentForMouseEvents);
    return made;
}

// The content of one card as makeCard() lays it out, without any widgets, so terminals and
// projects can share the same layout code.
struct CardRows {
    QString symbol;
    QColor symbolColor;
    QString title;
    // Left empty, the card has no status label at all, which is the case for project cards.
    std::optional<QString> status; // in the symbol's colour
    QString detail;                // monospaced caption, up to two lines
    QString footer;
    bool monospacedFooter = false;
    // Space kept free on the right of the footer, since the icon buttons are drawn over that
    // corner and would cover longer text.
    int footerTrailingPadding = 92;
};

// One icon button of a card. `title` also becomes the button's object name, so it can be found by
// that exact text.
struct CardButtonSpec {
    std::string title;
    QString icon;
    QColor color;
    std::function<void()> action;
};

} // namespace

// Expects cards without a parent. Adding them to the grid's layout makes them children of the
// grid, so deleting the returned section deletes its cards as well. The section itself has no
// parent until the caller puts it into a layout.
QWidget* NerimHostWorkspaceView::makeSection(std::string_view heading,
                                             const std::vector<QWidget*>& cards) {
    auto* section = new QWidget();
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    QFont headingFont = nerimFont(NerimTextStyle::title2);
    headingFont.setBold(true);
    auto* title =
        label(qtext(heading), headingFont, palette().color(QPalette::WindowText), section);
    title->setObjectName(QStringLiteral("heading"));
    layout->addWidget(title);
    auto* grid = new QWidget(section);
    auto* gridLayout = new AdaptiveGridLayout(minimumColumnWidth, cardHeight, gridSpacing, grid);
    for (QWidget* card : cards) {
        gridLayout->addWidget(card);
    }
    layout->addWidget(grid);
    return section;
}

namespace {

// The two layers of a card: the whole-card button with its rows, and the icon buttons in the
// bottom trailing corner over it.
QWidget* makeCard(NerimWidgetContext context, const CardRows& rows, std::function<void()> open,
                  const std::vector<CardButtonSpec>& buttons,
                  NerimOverviewCardButton** cardButton) {
    // The surface has no parent yet; makeSection() gives it one. `cardButton` must point to a real
    // variable, because it is written without a test.
    auto* surface = new NerimOverviewCardSurface();
    surface->setFixedHeight(NerimHostWorkspaceView::cardHeight);
    auto* stack = new QGridLayout(surface);
    stack->setContentsMargins(0, 0, 0, 0);

    auto* button = new NerimOverviewCardButton(surface);
    button->setAccessibleName(rows.title);
    // The button is the connection's context object, so the handler goes away together with the
    // card.
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [open = std::move(open)] { open(); });
    auto* column = new QVBoxLayout(button);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* first = new QHBoxLayout();
    auto* symbol = new QLabel(button);
    symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Drawn for the pixel ratio of the surface, so the symbol stays sharp on a high-density
    // screen.
    symbol->setPixmap(context.symbols.pixmap(rows.symbol.toStdString(), rows.symbolColor, 14,
                                             surface->devicePixelRatioF()));
    first->addWidget(symbol);
    auto* title = new ElidedLabel(button);
    title->setFont(nerimFont(NerimTextStyle::headline));
    title->setFullText(rows.title);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    title->setObjectName(QStringLiteral("title"));
    // The stretch gives the title the width that is left over. Symbol and status keep their own
    // size, and a long title is the part that gets shortened.
    first->addWidget(title, 1);
    if (rows.status) {
        QFont statusFont = nerimFont(NerimTextStyle::caption2);
        statusFont.setBold(true);
        auto* status = label(*rows.status, statusFont, rows.symbolColor, button);
        status->setObjectName(QStringLiteral("status"));
        first->addWidget(status);
    }
    column->addLayout(first);
    auto* detail = label(rows.detail, monospacedStyleFont(NerimTextStyle::caption),
                         secondaryForeground(), button);
    detail->setObjectName(QStringLiteral("detail"));
    detail->setWordWrap(true);
    // Word wrap alone would let a long command line push the footer down. Capping the height at
    // two lines prevents that: with a line spacing of 15 pixels the label gets at most 30.
    detail->setMaximumHeight(detail->fontMetrics().lineSpacing() * 2);
    column->addWidget(detail);
    auto* footer = label(rows.footer,
                         rows.monospacedFooter ? monospacedStyleFont(NerimTextStyle::caption2)
                                               : nerimFont(NerimTextStyle::caption2),
                         tertiaryForeground(), button);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setContentsMargins(0, 0, rows.footerTrailingPadding, 0);
    column->addWidget(footer);
    column->addStretch(1);
    stack->addWidget(button, 0, 0);

    // Created after the card button and therefore stacked above it, so the icons get their own
    // clicks while the rest of the card still opens the item.
    auto* actions = new QWidget(surface);
    auto* actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setContentsMargins(8, 8, 8, 8);
    actionsLayout->setSpacing(2);
    for (const auto& entry : buttons) {
        auto* icon = new NerimOverviewIconButton(context, entry.title, entry.icon, entry.color,
                                                 std::nullopt, entry.action, actions);
        icon->setObjectName(QString::fromStdString(entry.title));
        actionsLayout->addWidget(icon);
    }
    // Shares cell (0, 0) with the card button. The alignment keeps this layer at its own size in
    // the corner; without it the layer would stretch over the whole card and cover the button.
    stack->addWidget(actions, 0, 0, Qt::AlignBottom | Qt::AlignRight);
    *cardButton = button;
    return surface;
}

} // namespace

QWidget* NerimHostWorkspaceView::makeTerminalCard(const NerimTerminalSummary& terminal) {
    // There may be no session for the terminal; the test below then receives a null pointer.
    const auto session = workspace_->sessionForTerminal(terminal.id);
    const bool interactive = nerimHostTerminalInteractive(terminal, session.get());
    const std::string title = terminalTitle(terminal);
    CardRows rows;
    rows.symbol = QStringLiteral("terminal.fill");
    rows.symbolColor = interactive ? NerimPalette::live() : NerimPalette::pending();
    rows.title = QString::fromStdString(title);
    rows.status = qtext(interactive ? "等待输入" : "运行中");
    // Joined with single spaces and no quoting, for display only: the arguments "vim" and "a b"
    // read as "vim a b", so the text cannot be split back into arguments.
    std::string arguments;
    for (const auto& argument : terminal.arguments) {
        arguments += (arguments.empty() ? "" : " ") + argument;
    }
    rows.detail = QString::fromStdString(arguments);
    // A display ID of 0 counts as having no number. An ID of 7 gives "Shell #7", an ID of 0 gives
    // "Legacy Shell".
    rows.footer = terminal.displayID != 0
                      ? QString::fromStdString(context_.widgets.localization.format(
                            "Shell #%llu", {static_cast<std::uint64_t>(terminal.displayID)}))
                      : qtext("Legacy Shell");
    rows.monospacedFooter = true;
    const bool nerim = isNerimHost();
    // Follows the number of icon buttons pushed below: three on a Nerim host need 92 pixels, two
    // on an SSH host need 62. Adding or removing a button means changing these values too.
    rows.footerTrailingPadding = nerim ? 92 : 62;

    const QColor secondary = secondaryForeground();
    std::vector<CardButtonSpec> buttons;
    // The handlers capture the terminal by value, because `terminal` refers into the workspace's
    // list, which may have changed by the time of a click. A card therefore acts on the data from
    // its last rebuild.
    buttons.push_back({"打开终端", QStringLiteral("rectangle.portrait.and.arrow.right"), secondary,
                       [this, terminal] { openTerminalTab(terminal); }});
    if (nerim) {
        buttons.push_back({"编辑终端名称", QStringLiteral("pencil"), secondary,
                           [this, terminal] { beginTerminalRename(terminal); }});
    }
    buttons.push_back({"结束终端", QStringLiteral("trash"), redColor(),
                       [this, terminal, title] { requestTerminalTermination(terminal, title); }});
    // Filled in by makeCard(); it is needed here only to attach the context menu.
    NerimOverviewCardButton* button = nullptr;
    QWidget* card = makeCard(
        context_.widgets, rows, [this, terminal] { openTerminalTab(terminal); }, buttons, &button);
    if (nerim) {
        // The card's context menu: rename, Nerim hosts only (SSH cards open no menu).
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(button, &QWidget::customContextMenuRequested, button,
                         [this, button, terminal](const QPoint& at) {
                             QMenu menu(button);
                             QAction* rename = menu.addAction(
                                 context_.widgets.symbols.icon("pencil", secondaryForeground(), 14),
                                 qtext("编辑名称"));
                             QObject::connect(rename, &QAction::triggered, button,
                                              [this, terminal] { beginTerminalRename(terminal); });
                             // The signal reports a position inside the button, while exec()
                             // expects one on the screen.
                             menu.exec(button->mapToGlobal(at));
                         });
    }
    return card;
}

// Project cards have no status and no context menu; renaming is reached through the pencil button
// on each of them.
QWidget* NerimHostWorkspaceView::makeProjectCard(const NerimRemoteProjectState& project) {
    CardRows rows;
    rows.symbol = QStringLiteral("folder.fill");
    rows.symbolColor = NerimPalette::accent();
    rows.title = QString::fromStdString(project.displayName);
    rows.detail = decodedPath(project.rootPath);
    // The cast gives the count the signed 64-bit type that %lld names: three open files read "3
    // 个已打开文件".
    rows.footer = QString::fromStdString(context_.widgets.localization.format(
        "%lld 个已打开文件", {static_cast<std::int64_t>(project.openFiles.size())}));
    rows.footerTrailingPadding = 92;
    const QColor secondary = secondaryForeground();
    std::vector<CardButtonSpec> buttons{
        {"打开项目", QStringLiteral("rectangle.portrait.and.arrow.right"), secondary,
         [this, project] { openProject(project); }},
        {"重命名项目", QStringLiteral("pencil"), secondary,
         [this, project] { beginProjectRename(project); }},
        {"移除项目", QStringLiteral("trash"), redColor(),
         [this, project] { requestProjectRemoval(project); }},
    };
    NerimOverviewCardButton* button = nullptr;
    return makeCard(
        context_.widgets, rows, [this, project] { openProject(project); }, buttons, &button);
}

// A value newly shown on a card must be added here as well, or the card keeps the old one until
// something else changes. The status counts because the add cards are enabled only while
// connected, and only its kind is compared, not the data it carries.
std::string NerimHostWorkspaceView::overviewSignature() const {
    // Everything the overview shows, so that it is rebuilt only when something shown changed
    // (a rebuild would drop the focus and the hover of its cards).
    std::string signature = std::to_string(workspace_->status().index()) + "|" +
                            context_.widgets.localization.text("Shell") + "|";
    for (const auto& terminal : workspace_->remoteTerminals()) {
        const auto session = workspace_->sessionForTerminal(terminal.id);
        signature += terminal.id + "\x1f" + terminalTitle(terminal) + "\x1f" +
                     (nerimHostTerminalInteractive(terminal, session.get()) ? "i" : "b") +
                     std::to_string(terminal.displayID) + "\x1f";
        // The control characters keep neighbouring values apart. Without the one after each
        // argument, "ab", "c" and "a", "bc" would both yield "abc", and a change from one to the
        // other would go unnoticed.
        for (const auto& argument : terminal.arguments) {
            signature += argument + "\x1e";
        }
        signature += "\x1d";
    }
    // Lists the three values a project card shows: name, path and number of open files. Closing
    // one file and opening another leaves the count, and so the card, unchanged.
    for (const auto& project : workspace_->remoteProjects()) {
        signature += project.id.lowercaseString() + "\x1f" + project.displayName + "\x1f" +
                     project.rootPath + "\x1f" + std::to_string(project.openFiles.size()) + "\x1d";
    }
    return signature;
}

void NerimHostWorkspaceView::applyOverview() {
    // The ports list is created once and then kept. This stands before the signature test because
    // the list is not part of the signature: if the forwarding model arrives later, a pass with
    // otherwise unchanged content must still add it.
    if (isNerimHost() && portForwarding_ && context_.pages.portsList && !portsList_) {
        portsList_ =
            context_.pages
                .portsList(portForwarding_, [this](const UUID& id) { openForwardingDetail(id); })
                .release();
        if (auto* scroll = qobject_cast<QScrollArea*>(portsList_.data())) {
            // Scrolled with the overview, not on its own.
            scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
        }
        // Placed just before the layout's last item: with three items it goes to index 2. An empty
        // layout would give -1, which Qt takes as appending.
        overviewLayout_->insertWidget(overviewLayout_->count() - 1, portsList_);
    }
    const std::string signature = overviewSignature();
    // While no section exists yet, the pass builds them whatever the signature says.
    if (signature == overviewSignature_ && shellSection_ != nullptr) {
        return;
    }
    overviewSignature_ = signature;
    // A rebuild can be set off from a card's own click handler, so the old sections are not
    // deleted on the spot, which would destroy the sender while its signal is running. Until the
    // deferred deletion they are hidden, or they would show through next to the new ones.
    for (QWidget* old : {shellSection_, filesSection_}) {
        if (old != nullptr) {
            overviewLayout_->removeWidget(old);
            old->hide();
            old->deleteLater();
        }
    }
    // The maps hold pointers into the sections just given up, so they are emptied before the new
    // cards are entered.
    terminalCards_.clear();
    projectCards_.clear();
    // Only the two add cards depend on this; the cards of existing terminals and projects stay
    // enabled without a connection.
    const bool connected = std::holds_alternative<NerimWorkspaceConnected>(workspace_->status());

    std::vector<QWidget*> cards;
    for (const auto& terminal : workspace_->remoteTerminals()) {
        QWidget* card = makeTerminalCard(terminal);
        terminalCards_[terminal.id] = card;
        cards.push_back(card);
    }
    // Pushed after the terminals, so the add card comes last in its grid, and it is there even
    // when the list is empty.
    auto* addShell = new NerimHostOverviewAddCard(context_.widgets, "新建 Shell", cardHeight,
                                                  [this] { createShell(); });
    addShell->setEnabled(connected);
    shellAddCard_ = addShell;
    cards.push_back(addShell);
    shellSection_ = makeSection("Shell", cards);

    // Only the list of pointers is emptied. The widgets already belong to the Shell section, and
    // leaving them in would move them into Files.
    cards.clear();
    for (const auto& project : workspace_->remoteProjects()) {
        QWidget* card = makeProjectCard(project);
        projectCards_[project.id] = card;
        cards.push_back(card);
    }
    auto* addFiles = new NerimHostOverviewAddCard(context_.widgets, "打开远程文件夹", cardHeight,
                                                  [this] { openRemoteFolder(); });
    addFiles->setEnabled(connected);
    filesAddCard_ = addFiles;
    cards.push_back(addFiles);
    filesSection_ = makeSection("Files", cards);

    // Fixed positions 0 and 1 put the new sections ahead of the ports list, which is inserted
    // before them on the first pass.
    overviewLayout_->insertWidget(0, shellSection_);
    overviewLayout_->insertWidget(1, filesSection_);
}

// Returns null for an ID without a card. The pointer should not be kept, since the next rebuild
// replaces every card.
QWidget* NerimHostWorkspaceView::terminalCard(const std::string& terminalID) const {
    auto found = terminalCards_.find(terminalID);
    return found == terminalCards_.end() ? nullptr : found->second;
}

// The counterpart for projects, with the same limits on how long the pointer lasts.
QWidget* NerimHostWorkspaceView::projectCard(const UUID& projectID) const {
    auto found = projectCards_.find(projectID);
    return found == projectCards_.end() ? nullptr : found->second;
}

// --- Connection page ---

QWidget* NerimHostWorkspaceView::makeConnectionPage() {
    // Has no parent; the caller takes the page over. The stretches at the top and bottom of its
    // layout keep the content vertically centred.
    auto* page = new QWidget();
    nerimFillBackground(*page, NerimPalette::windowBackground());
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(18);
    layout->addStretch(1);
    connectionIcon_ = new QLabel(page);
    connectionIcon_->setAlignment(Qt::AlignCenter);
    layout->addWidget(connectionIcon_);
    QFont titleFont = nerimFont(NerimTextStyle::title2);
    titleFont.setBold(true);
    // A long host name is shortened in the middle rather than cut at both ends.
    connectionTitle_ = new ElidedLabel(page);
    connectionTitle_->setFont(titleFont);
    useForeground(*connectionTitle_, palette().color(QPalette::WindowText));
    connectionTitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connectionTitle_->setAlignment(Qt::AlignCenter);
    connectionTitle_->setContentsMargins(24, 0, 24, 0);
    layout->addWidget(connectionTitle_);
    // Empty for now; applyConnectionPage() sets the text and hides the note for hosts other than
    // Nerim ones.
    connectionNote_ = label(QString(), font(), secondaryForeground(), page);
    connectionNote_->setObjectName(QStringLiteral("connectionNote"));
    connectionNote_->setAlignment(Qt::AlignCenter);
    connectionNote_->setWordWrap(true);
    connectionNote_->setContentsMargins(24, 0, 24, 0);
    layout->addWidget(connectionNote_);
    connectionButton_ = new QPushButton(page);
    // Lets Return press the button while it has the focus; outside a dialog a push button does not
    // do this by default.
    connectionButton_->setAutoDefault(true);
    // One button both connects and cancels. The status is read at the moment of the click, so the
    // action follows the current state even if the label has not been refreshed yet.
    QObject::connect(connectionButton_, &QPushButton::clicked, page, [this] {
        if (std::holds_alternative<NerimWorkspaceConnecting>(workspace_->status())) {
            cancelConnecting();
        } else {
            connectHost();
        }
    });
    layout->addWidget(connectionButton_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

void NerimHostWorkspaceView::applyConnectionPage() {
    // Every status other than connecting, a failed attempt included, shows the same offer to
    // connect.
    const bool connecting = std::holds_alternative<NerimWorkspaceConnecting>(workspace_->status());
    connectionIcon_->setPixmap(
        context_.widgets.symbols.pixmap("point.3.filled.connected.trianglepath.dotted",
                                        NerimPalette::accent(), 54, devicePixelRatioF()));
    const auto& localization = context_.widgets.localization;
    // While connecting, the title names the current phase. Otherwise it names the host: one called
    // "build" gives "连接到 build".
    connectionTitle_->setFullText(QString::fromStdString(
        connecting ? title(workspace_->connectionPhase(), localization)
                   : localization.format("连接到 %@", {workspace_->host().name})));
    // Only Nerim hosts share one tunnel; each SSH shell is a channel of its own connection.
    connectionNote_->setText(qtext("连接一次后，多个 Shell 将共享同一个加密 UDP tunnel。"));
    connectionNote_->setVisible(isNerimHost());
    // Starts from a fresh palette on each pass. Editing the button's current one would leave the
    // accent colour behind when the button turns into the cancel button.
    QPalette look = nerimDarkPalette();
    if (connecting) {
        connectionButton_->setText(qtext("取消连接"));
        // Both branches set text, icon and default state, because the same button switches between
        // them and would otherwise keep the other look's values.
        connectionButton_->setIcon(QIcon());
        connectionButton_->setDefault(false);
    } else {
        // The prominent look: the accent behind light text.
        connectionButton_->setText(qtext("连接"));
        connectionButton_->setIcon(
            context_.widgets.symbols.icon("bolt.horizontal.fill", Qt::white, 14));
        connectionButton_->setDefault(true);
        look.setColor(QPalette::Button, NerimPalette::accent());
        look.setColor(QPalette::ButtonText, Qt::white);
    }
    connectionButton_->setPalette(look);
    connectionButton_->setContentsMargins(10, 0, 10, 0);
    // Measured last, since the size hint depends on the text and icon just set: a hint of 80 gives
    // a minimum of 100. The hint does not include the minimum width, so repeated passes do not
    // make the button grow.
    connectionButton_->setMinimumWidth(connectionButton_->sizeHint().width() + 20);
}

// NOLINTEND(cppcoreguidelines-owning-memory)

} // namespace nerim
