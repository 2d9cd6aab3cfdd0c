/*
 * Lays out the sidebar column and keeps its host rows in step with the snapshots it is given. The
 * constructor calls build(), which makes the fixed parts once and ends with a first setContent();
 * later calls match rows by host id, reuse, create or retire them, and then redo the layout and
 * tab order. Clicks, keys and menu items run copies of the callbacks in actions_, and the rows
 * change when the next snapshot arrives. An event filter on the rows and the add button adds
 * arrow-key movement and scrolling.
 */
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_bar_button.h>
#include <ui/sidebar/nerim_sidebar_rows.h>
#include <ui/sidebar/nerim_sidebar_view.h>

#include "sidebar_parts.h"

namespace nerim {

namespace {

constexpr int topStrip = 36;
constexpr int headerGap = 10;
constexpr int listInset = 10;
// Used by both the outer list and the nested host layout, so host rows sit as far apart as the
// utility rows.
constexpr int rowSpacing = 2;

QLabel* makeSectionHeader(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    auto font = label->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    // The secondary colour is worked out once from the palette the label inherits through its
    // parent, so the parent must already have the sidebar's palette.
    auto palette = label->palette();
    palette.setColor(QPalette::WindowText, nerimSecondaryColor(palette));
    label->setPalette(palette);
    // The left margin is the rows' own inset, which lines the heading up with what the rows draw.
    label->setContentsMargins(NerimSidebarRowMetrics::horizontalInset, 10, 0, 4);
    return label;
}

} // namespace

NerimSidebarView::NerimSidebarView(NerimWidgetContext context, NerimSidebarActions actions,
                                   QWidget* parent)
    : QWidget(parent), context_(context), actions_(std::move(actions)) {
    // The column's surface is always the dark sidebar colour, so its texts use the dark palette
    // whatever the desktop's scheme.
    setPalette(nerimDarkPalette());
    // paintEvent() fills the whole surface itself, so Qt need not fill it from the palette first.
    setAutoFillBackground(false);
    setMinimumWidth(minimumWidth);
    setMaximumWidth(maximumWidth);
    // Comes last: the labels made there derive their colours from the palette set above, and the
    // connections copy callbacks out of actions_.
    build();
}

NerimSidebarView::~NerimSidebarView() = default;

std::string NerimSidebarView::text(std::string_view key) const {
    return context_.localization.text(key);
}

void NerimSidebarView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(topStrip);

    header_ = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(16, 14, 16, 0);
    headerRow->setSpacing(10);
    headerRow->addWidget(new SidebarBadge(context_.symbols, header_), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    auto* name = new QLabel(QStringLiteral("NERIM"), header_);
    auto nameFont = name->font();
    nameFont.setPixelSize(15);
    nameFont.setWeight(QFont::Bold);
    name->setFont(nameFont);
    auto* tagline = new QLabel(QStringLiteral("Persistent Shell"), header_);
    tagline->setFont(nerimFont(NerimTextStyle::caption2, tagline->font()));
    auto taglinePalette = tagline->palette();
    taglinePalette.setColor(QPalette::WindowText, nerimSecondaryColor(taglinePalette));
    tagline->setPalette(taglinePalette);
    titles->addWidget(name);
    titles->addWidget(tagline);
    headerRow->addLayout(titles);
    headerRow->addStretch(1);
    auto makeHeaderButton = [&](const char* symbol, std::string_view tip,
                                const std::function<void()>& action) {
        auto* button = new NerimBarButton(context_.symbols, QString::fromLatin1(symbol), 14,
                                          QSize(28, 28), header_);
        button->setFocusPolicy(Qt::StrongFocus);
        auto tipText = QString::fromStdString(text(tip));
        button->setToolTip(tipText);
        button->setAccessibleName(tipText);
        // The capture copies the function out of the reference parameter, so the connection stays
        // valid after build() returns; an empty callback makes the click do nothing.
        QObject::connect(button, &QAbstractButton::clicked, this, [action] {
            if (action) {
                action();
            }
        });
        headerRow->addWidget(button, 0, Qt::AlignVCenter);
        return button;
    };
    keyButton_ = makeHeaderButton("key.fill", "密钥管理", actions_.showKeyManager);
    settingsButton_ = makeHeaderButton("gearshape.fill", "设置", actions_.showSettings);
    column->addWidget(header_);
    column->addSpacing(headerGap);

    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the viewport's width, and with the horizontal bar off a narrow column
    // shortens the row texts instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(listInset, 0, listInset, listInset);
    rows->setSpacing(rowSpacing);

    rows->addWidget(makeSectionHeader(QString::fromStdString(text("THIS COMPUTER")), list));
    auto select = actions_.select;
    localShellRow_ = new NerimUtilityRow(context_.symbols, list);
    QObject::connect(localShellRow_, &QAbstractButton::clicked, this, [select] {
        if (select) {
            select(NerimSidebarSelection::localShell());
        }
    });
    serialRow_ = new NerimUtilityRow(context_.symbols, list);
    QObject::connect(serialRow_, &QAbstractButton::clicked, this, [select] {
        if (select) {
            select(NerimSidebarSelection::serial());
        }
    });
    rows->addWidget(localShellRow_);
    rows->addWidget(serialRow_);

    rows->addWidget(makeSectionHeader(QString::fromStdString(text("HOSTS")), list));
    // Host rows get a layout of their own, so setContent() can empty and refill it without
    // disturbing the headings, the utility rows or the add button around it.
    hostLayout_ = new QVBoxLayout;
    hostLayout_->setContentsMargins(0, 0, 0, 0);
    hostLayout_->setSpacing(rowSpacing);
    rows->addLayout(hostLayout_);
    auto addHost = actions_.addHost;
    auto* addButton =
        new SidebarAddButton(context_.symbols, QString::fromStdString(text("添加 Host")), list);
    QObject::connect(addButton, &QAbstractButton::clicked, this, [addHost] {
        if (addHost) {
            addHost();
        }
    });
    addHostButton_ = addButton;
    rows->addWidget(addHostButton_);
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    rows->addStretch(1);
    scroll->setWidget(list);
    // The scroll area fills its page by default; the column's own surface shows through.
    list->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    // Host rows come and go, so makeHostRow() installs the filter on them; these three widgets
    // live as long as the view.
    for (auto* row : {static_cast<QWidget*>(localShellRow_), static_cast<QWidget*>(serialRow_),
                      addHostButton_}) {
        row->installEventFilter(this);
    }
    // Gives the utility rows their texts before the root view sends anything. It has to follow the
    // steps above, because setContent() uses the rows, the settings button, the add button and the
    // host layout.
    setContent(NerimSidebarContent{nerimLocalShellRowValue(context_.localization, false),
                                   nerimSerialRowValue(context_.localization, false),
                                   {}});
}

void NerimSidebarView::setContent(const NerimSidebarContent& content) {
    content_ = content;
    localShellRow_->setValue(content.localShell);
    serialRow_->setValue(content.serial);

    std::vector<NerimHostRow*> ordered;
    ordered.reserve(content.hosts.size());
    // A working copy of the current rows: each match is taken out, so what is left after the loop
    // belongs to hosts no longer listed. As a row can be matched once, two entries with the same
    // id would get two widgets.
    auto remaining = hostRows_;
    for (const auto& value : content.hosts) {
        auto found = std::find_if(remaining.begin(), remaining.end(), [&](NerimHostRow* row) {
            return row->value().host.id == value.host.id;
        });
        NerimHostRow* row = nullptr;
        if (found != remaining.end()) {
            row = *found;
            remaining.erase(found);
        } else {
            row = makeHostRow(value.host.id);
        }
        row->setValue(value);
        ordered.push_back(row);
    }
    // Rows of hosts that left the list: focus moves on to a neighbour, and the widget goes once
    // control is back in the event loop (the removal may come from the row's own key press).
    bool focusLost = false;
    for (auto* gone : remaining) {
        // Read before hide(), which takes the focus away from the row.
        focusLost = focusLost || gone->hasFocus();
        hostLayout_->removeWidget(gone);
        gone->removeEventFilter(this);
        gone->hide();
        gone->deleteLater();
    }
    // Taking a widget out of a layout neither hides nor deletes it, so reused rows keep their
    // focus while they are put back in the new order. If rows A, B become B, C, A is retired above
    // and B, C are added here in that order.
    for (auto* row : ordered) {
        hostLayout_->removeWidget(row);
    }
    for (auto* row : ordered) {
        hostLayout_->addWidget(row);
        // A child created after its parent was shown stays hidden until it is shown itself, which
        // is the case for a host added later.
        row->show();
    }
    hostRows_ = std::move(ordered);

    // focusOrder() reads hostRows_, so the new order must be stored before this call. The chain
    // has at least the two utility rows and the add button, which makes front() valid without any
    // hosts.
    auto chain = focusOrder();
    setTabOrder(settingsButton_, chain.front());
    // setTabOrder() links one pair at a time, so the pairs run from front to back to form a single
    // chain after the settings button.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        setTabOrder(chain[i - 1], chain[i]);
    }
    // Set last, when the new rows are in place: the focus goes to the first host row, or to the
    // add button when no host is left.
    if (focusLost) {
        (hostRows_.empty() ? addHostButton_ : static_cast<QWidget*>(hostRows_.front()))
            ->setFocus(Qt::OtherFocusReason);
    }
}

// The width is fixed at the default whatever the rows contain; the height comes from the column's
// layout.
QSize NerimSidebarView::sizeHint() const {
    return {idealWidth, QWidget::sizeHint().height()};
}

// The callbacks capture the host id by value. That stays correct for the row's whole life, because
// setContent() reuses a row only for the host with the same id. The caller sets the value and adds
// the row to the layout.
NerimHostRow* NerimSidebarView::makeHostRow(const UUID& hostID) {
    // The add button's parent is the scrolled list, so the new row lands in the same page as the
    // other rows.
    auto* row = new NerimHostRow(context_.localization, addHostButton_->parentWidget());
    auto select = actions_.select;
    QObject::connect(row, &QAbstractButton::clicked, this, [select, hostID] {
        if (select) {
            select(NerimSidebarSelection::host(hostID));
        }
    });
    row->setContextMenuHandler([this, hostID](QPoint at) { openHostMenu(hostID, at); });
    auto requestDeletion = actions_.requestDeletion;
    row->setDeleteHandler([requestDeletion, hostID] {
        if (requestDeletion) {
            requestDeletion(hostID);
        }
    });
    row->installEventFilter(this);
    return row;
}

// Top-to-bottom order, shared by the Tab chain and the arrow keys so that the two agree. With two
// hosts it is shell, serial, first host, second host, add button.
std::vector<QWidget*> NerimSidebarView::focusOrder() const {
    std::vector<QWidget*> order{localShellRow_, serialRow_};
    order.insert(order.end(), hostRows_.begin(), hostRows_.end());
    order.push_back(addHostButton_);
    return order;
}

bool NerimSidebarView::eventFilter(QObject* watched, QEvent* event) {
    // The event is looked at but not consumed: it goes on to the base filter below, so the row
    // still receives its focus change.
    if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
        scroll_->ensureWidgetVisible(static_cast<QWidget*>(watched), 0, 0);
    }
    if (event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // Arrows with a modifier held, and other keys, are left to the focused widget.
    if (key->modifiers() != Qt::NoModifier ||
        (key->key() != Qt::Key_Up && key->key() != Qt::Key_Down)) {
        return QWidget::eventFilter(watched, event);
    }
    auto order = focusOrder();
    auto at = std::find(order.begin(), order.end(), watched);
    if (at == order.end()) {
        return QWidget::eventFilter(watched, event);
    }
    auto index = static_cast<std::ptrdiff_t>(at - order.begin());
    // The signed type lets Up on index 0 give -1 before clamping. With five widgets, Down on index
    // 4 gives 5 and is clamped back to 4, so the focus stops at either end instead of wrapping.
    auto next = std::clamp<std::ptrdiff_t>(index + (key->key() == Qt::Key_Down ? 1 : -1), 0,
                                           static_cast<std::ptrdiff_t>(order.size()) - 1);
    order[static_cast<std::size_t>(next)]->setFocus(
        key->key() == Qt::Key_Down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Consumes the key, so the button's own arrow-key handling does not move the focus a second
    // time.
    return true;
}

NerimHostRow* NerimSidebarView::hostRow(const UUID& hostID) const {
    auto found = std::find_if(hostRows_.begin(), hostRows_.end(),
                              [&](NerimHostRow* row) { return row->value().host.id == hostID; });
    return found == hostRows_.end() ? nullptr : *found;
}

void NerimSidebarView::buildHostMenu(const UUID& hostID, QMenu& menu) {
    auto* row = hostRow(hostID);
    // A host without a row leaves the menu as it was passed in.
    if (!row) {
        return;
    }
    std::optional<NerimHostMenuState> now;
    if (actions_.menuState) {
        now = actions_.menuState(hostID);
    }
    // The live answer wins; the facts stored in the row stand in when there is no callback or it
    // returns none.
    auto state = now.value_or(row->value().menu);
    auto foreground = menu.palette().color(QPalette::Text);
    auto item = [&](std::string_view key, const char* symbol, QColor tint,
                    std::function<void()> run) {
        auto* action = menu.addAction(context_.symbols.icon(symbol, tint, 16),
                                      QString::fromStdString(text(key)));
        // The menu is the connection's context, so the callback is disconnected when the menu is
        // destroyed.
        QObject::connect(action, &QAction::triggered, &menu, [run = std::move(run)] {
            if (run) {
                run();
            }
        });
        return action;
    };
    // Builds one callback per command. The id and the callback are copied into it, so an item
    // still works if a new snapshot removes the row while the menu is open.
    auto command = [connection = actions_.connectionCommand,
                    hostID](NerimHostConnectionCommand which) {
        return [connection, hostID, which] {
            if (connection) {
                connection(hostID, which);
            }
        };
    };
    // Connecting is tested before reconnecting, so if both flags are set the menu offers to cancel
    // the connect. Cancelling replaces the reconnect and disconnect items, which appear only when
    // neither flag is set.
    if (state.isConnecting) {
        item("取消连接", "xmark.circle", foreground,
             command(NerimHostConnectionCommand::cancelConnect));
    } else if (state.isReconnecting) {
        item("取消重连", "xmark.circle", foreground,
             command(NerimHostConnectionCommand::cancelReconnect));
    } else {
        // Both items are always listed in this state and are greyed out when they cannot be used,
        // each by its own flag: a connected host whose client is unusable can be disconnected but
        // not reconnected.
        item("重新连接", "arrow.clockwise", foreground,
             command(NerimHostConnectionCommand::recoverConnection))
            ->setEnabled(state.canUseNerimClient);
        item("断开连接", "network.slash", foreground,
             command(NerimHostConnectionCommand::disconnect))
            ->setEnabled(state.isConnected);
    }
    menu.addSeparator();
    auto edit = actions_.editHost;
    item("编辑", "pencil", foreground, [edit, hostID] {
        if (edit) {
            edit(hostID);
        }
    });
    menu.addSeparator();
    auto requestDeletion = actions_.requestDeletion;
    // The destructive item's symbol is drawn in the warning red.
    item("删除", "trash", QColor::fromRgbF(0.95f, 0.33f, 0.31f), [requestDeletion, hostID] {
        if (requestDeletion) {
            requestDeletion(hostID);
        }
    });
}

void NerimSidebarView::openHostMenu(const UUID& hostID, QPoint globalPosition) {
    // The pointer turns null by itself when a closed menu is deleted, so this closes a menu only
    // if it still exists.
    if (openMenu_) {
        openMenu_->close();
    }
    auto* menu = new QMenu(this);
    // Each opening makes a new menu that deletes itself on closing; without this, old menus would
    // pile up as children of the view.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    buildHostMenu(hostID, *menu);
    openMenu_ = menu;
    // popup() returns at once, unlike exec(), so the row's event handler finishes while the menu
    // is showing.
    menu->popup(globalPosition);
}

void NerimSidebarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), NerimPalette::sidebarBackground());
}

} // namespace nerim
