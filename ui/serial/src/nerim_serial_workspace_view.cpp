/*
 * Shows the workspace as a row of tabs above a stack that holds the terminal hosts of sessions
 * selected so far and a placeholder for when there is none. The workspace keeps the state: clicks
 * change it, and its signals for the list and the selection both run syncTabs, which brings tabs,
 * hosts and the current page into line. Hosts are only lent to the stack and must be unparented
 * before it is destroyed, as Qt deletes a widget's children. The error label lies over the content
 * outside its layout, so it is placed by hand.
 */
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/serial/nerim_serial_workspace_view.h>
#include <ui/shared/nerim_bar_button.h>
#include <ui/shared/nerim_empty_state_page.h>
#include <ui/shared/nerim_terminal_workspace_view.h>

namespace nerim {

namespace {

constexpr int errorMargin = 10;

} // namespace

NerimSerialWorkspaceView::NerimSerialWorkspaceView(NerimSerialWorkspace& workspace,
                                                   NerimWidgetContext context, QWidget* parent)
    : QWidget(parent), workspace_(workspace), context_(context),
      // NOLINTBEGIN(cppcoreguidelines-owning-memory): all owned by this view or its parts
      tabBar_(new QScrollArea(this)), tabRow_(new QWidget()),
      plus_(new NerimBarButton(context.symbols, QStringLiteral("plus"), 12, {28, 28}, tabRow_)),
      divider_(new QWidget(this)), content_(new QWidget(this)),
      stack_(new QStackedWidget(content_)), error_(new QLabel(content_)) {
    // The backgrounds are fixed dark colours: the texts over them take the dark palette's
    // colours whatever the desktop's palette.
    setPalette(nerimDarkPalette());
    nerimFillBackground(*this, NerimPalette::windowBackground());

    tabBar_->setFrameShape(QFrame::NoFrame);
    tabBar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabBar_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabBar_->setFixedHeight(tabRowHeight);
    tabBar_->setWidgetResizable(true);
    nerimFillBackground(*tabBar_->viewport(), NerimPalette::panelBackground());
    nerimFillBackground(*tabRow_, NerimPalette::panelBackground());
    tabRow_->setFixedHeight(tabRowHeight);
    auto* row = new QHBoxLayout(tabRow_);
    row->setContentsMargins(static_cast<int>(macTopBarLeadingInset) + 12, 0, 12, 0);
    row->setSpacing(6);
    // syncTabs inserts the tabs by index from 0, so the plus button and the stretch stay behind
    // them.
    row->addWidget(plus_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    tabBar_->setWidget(tabRow_);
    plus_->setHoverHighlights(true);
    plus_->setFocusPolicy(Qt::TabFocus);
    QObject::connect(plus_, &QAbstractButton::clicked, this, [this] { openConnector(); });

    divider_->setFixedHeight(1);
    nerimFillBackground(*divider_, nerimWithOpacity(nerimDividerColor(palette()), 0.3));

    nerimFillBackground(*content_, NerimPalette::terminalBackdrop());
    nerimFillBackground(*stack_, NerimPalette::terminalBackdrop());
    placeholder_ = makePlaceholder();
    stack_->addWidget(placeholder_);
    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(stack_);
    error_->setFont(nerimFont(NerimTextStyle::caption));
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(Qt::red));
    error_->setPalette(red);
    // The label overlaps the terminal, so mouse events must pass through to what lies beneath.
    error_->setAttribute(Qt::WA_TransparentForMouseEvents);
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    error_->hide();
    // No layout moves the error label, so each resize of the content is the cue to place it again.
    content_->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    // NOLINTEND(cppcoreguidelines-owning-memory)
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tabBar_);
    layout->addWidget(divider_);
    layout->addWidget(content_, 1);

    sessionsSubscription_ = workspace_.changes().sessions.connect([this] { syncTabs(); });
    selectionSubscription_ = workspace_.changes().selectedSessionID.connect([this] { syncTabs(); });
    // The signals tell only of later changes; sessions already open get their tabs from this first
    // pass.
    syncTabs();
    retranslate();
}

NerimSerialWorkspaceView::~NerimSerialWorkspaceView() {
    // Each session owns its host. Left in the stack, a host would be deleted with it as a child,
    // and the session would then hold a dangling pointer.
    for (const auto& host : std::as_const(hosts_)) {
        if (host) {
            stack_->removeWidget(host);
            host->setParent(nullptr);
        }
    }
}

QString NerimSerialWorkspaceView::text(std::string_view key) const {
    return QString::fromStdString(context_.localization.text(key));
}

NerimEmptyStatePage* NerimSerialWorkspaceView::makePlaceholder() {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the page goes to the stack
    auto* page = new NerimEmptyStatePage(NerimPalette::terminalBackdrop());
    QObject::connect(&page->actionButton(), &QPushButton::clicked, page,
                     [this] { openConnector(); });
    return page;
}

void NerimSerialWorkspaceView::retranslate() {
    const QColor secondary = nerimSecondaryColor(palette());
    placeholder_->setSymbol(
        context_.symbols.pixmap("cable.connector", secondary, 40, devicePixelRatioF()));
    placeholder_->setTitle(text("连接串口设备"));
    placeholder_->setDescription(
        text("支持 USB 串口、开发板和网络设备 Console；每条连接使用独立标签。"));
    placeholder_->setActionText(text("选择串口"));
    plus_->setToolTip(text("连接串口"));
    plus_->setAccessibleName(plus_->toolTip());
    // Tabs made later need no call from here, as each sets its texts in its own constructor.
    for (NerimSerialTab* tab : std::as_const(tabs_)) {
        tab->retranslate();
    }
}

void NerimSerialWorkspaceView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, as when a minimised window is restored; only
    // shows made by the program scan the ports again.
    if (!event->spontaneous()) {
        workspace_.rescanPorts();
    }
}

void NerimSerialWorkspaceView::openConnector() {
    workspace_.rescanPorts();
    // While a form is up, a second request brings it forward instead of opening another.
    if (connector_) {
        connector_->raise();
        return;
    }
    auto connector = new NerimSerialConnectionView( // NOLINT(cppcoreguidelines-owning-memory)
        workspace_,
        [this](const NerimSerialConfiguration& configuration) {
            workspace_.connect(configuration);
        },
        this);
    // The form deletes itself once closed; as a child of this view it also goes if the view goes
    // first.
    connector->setAttribute(Qt::WA_DeleteOnClose);
    // Back from the form, the typing goes to the console it opened.
    QObject::connect(connector, &QDialog::finished, this, [this] {
        // A cancelled form ends here too; the focus then goes to the session that was already
        // selected, if there is one.
        if (NerimSerialSession* session = workspace_.selectedSession()) {
            // The window's focus widget from now on, whenever the window is active again.
            session->terminalView().setFocus(Qt::OtherFocusReason);
        }
    });
    connector_ = connector;
    // Returns at once: the outcome arrives through the callback and `finished`, not from this
    // call.
    connector->open();
}

// Compares the sessions with the tabs, keyed by session ID: drops those that left, adds and orders
// the rest, then shows the selected one. Connecting, or closing the selected session, runs it
// twice, once for each signal, so a repeated pass must do no harm.
void NerimSerialWorkspaceView::syncTabs() {
    auto* row = static_cast<QHBoxLayout*>(tabRow_->layout());
    QSet<QUuid> listed;
    for (const auto& session : workspace_.sessions()) {
        listed.insert(session->id());
    }
    // Tabs and hosts of sessions that left.
    for (auto it = tabs_.begin(); it != tabs_.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        // The close button that asked for this may still be in its click.
        it.value()->hide();
        row->removeWidget(it.value());
        it.value()->deleteLater();
        // Taking a widget out of the stack leaves the stack as its parent, so the parent is
        // cleared as well. The workspace keeps the closed session alive until its signals return,
        // so the host is still valid here.
        if (auto host = hosts_.take(it.key()); host) {
            stack_->removeWidget(host);
            host->setParent(nullptr);
        }
        it = tabs_.erase(it);
    }
    int position = 0;
    for (const auto& session : workspace_.sessions()) {
        NerimSerialSession* s = session.get();
        NerimSerialTab* tab = tabs_.value(s->id());
        if (tab == nullptr) {
            tab = new NerimSerialTab( // NOLINT(cppcoreguidelines-owning-memory): row owns it
                *s, context_, [this, id = s->id()] { workspace_.setSelectedSessionID(id); },
                [this, id = s->id()] {
                    // Looked up at the click rather than captured, since the session may have left
                    // by then; there is nothing to close in that case.
                    if (NerimSerialSession* closing = workspace_.session(id)) {
                        workspace_.close(*closing);
                    }
                },
                tabRow_);
            tabs_.insert(s->id(), tab);
        }
        // A new tab has index -1 and so is always inserted. With A at 0 and a new session C, A
        // stays and C, -1 against position 1, goes in at 1, ahead of the plus button.
        if (row->indexOf(tab) != position) {
            row->removeWidget(tab);
            row->insertWidget(position, tab, 0, Qt::AlignVCenter);
        }
        tab->setSelected(workspace_.selectedSessionID() == s->id());
        tab->show();
        ++position;
    }
    const bool anySession = !workspace_.sessions().empty();
    // Without sessions the plus button goes along with the bar; the placeholder's button still
    // opens the form.
    tabBar_->setVisible(anySession);
    divider_->setVisible(anySession);
    showSelected();
}

void NerimSerialWorkspaceView::showSelected() {
    // The label follows the selected session alone, so the previous one's connection is dropped
    // first, even when nothing is selected now.
    errorSubscription_ = {};
    NerimSerialSession* session = workspace_.selectedSession();
    if (session == nullptr) {
        stack_->setCurrentWidget(placeholder_);
        error_->hide();
        return;
    }
    NerimTerminalPresentationHost& host = session->presentationHost();
    // A host joins the stack when its session is first selected and stays until the session
    // leaves, so switching back only changes the current page.
    if (stack_->indexOf(&host) < 0) {
        stack_->addWidget(&host);
        hosts_.insert(session->id(), &host);
    }
    stack_->setCurrentWidget(&host);
    if (NerimSerialTab* tab = tabs_.value(session->id())) {
        // With both scroll bars off, a selected tab outside the visible part of the row has to be
        // scrolled into view here.
        tabBar_->ensureWidgetVisible(tab, 0, 0);
    }
    errorSubscription_ = session->changes().errorMessage.connect([this] { placeError(); });
    // An error raised before this session was selected sends no signal now, so the label is
    // brought up to date directly.
    placeError();
}

void NerimSerialWorkspaceView::placeError() {
    NerimSerialSession* session = workspace_.selectedSession();
    if (session == nullptr || !session->errorMessage()) {
        error_->hide();
        return;
    }
    error_->setText(*session->errorMessage());
    // A long text wraps inside the content rather than running off its edge.
    const int width =
        std::max(std::min(error_->sizeHint().width(), content_->width() - 2 * errorMargin), 0);
    // With content 400 wide and a hint of 500, the width is 400 - 20 = 380 and the left edge 400 -
    // 10 - 380 = 10; a hint of 100 puts the edge at 290. Content narrower than both margins gives
    // width 0, not a negative one.
    error_->setGeometry(content_->width() - errorMargin - width, errorMargin, width,
                        error_->heightForWidth(width));
    error_->show();
    // The stack is a sibling in the same content widget, so the label is raised to stay on top of
    // it.
    error_->raise();
}

bool NerimSerialWorkspaceView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::Resize) {
        placeError();
    }
    // The resize is only observed: it goes on to the content, whose layout still needs it.
    return QWidget::eventFilter(watched, event);
}

} // namespace nerim
