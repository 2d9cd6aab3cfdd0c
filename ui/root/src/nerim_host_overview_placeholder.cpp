/*
 * Fills the detail column while no other page takes its place: a note on adding the first host
 * when the host list is empty, otherwise a scrolling grid with a clickable card per host. The
 * constructor builds both pages once; setHosts then chooses between them and rebuilds the cards
 * when the list differs from the one they were built from. A click hands the host's id to the
 * callback given at construction, and the owner of the placeholder does the selecting.
 */
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/root/nerim_host_overview_placeholder.h>
#include <ui/shared/adaptive_grid_layout.h>
#include <ui/sidebar/nerim_sidebar_rows.h>

namespace nerim {
namespace {

constexpr int cardInset = 14;
constexpr int tileSize = 36;
// The icon tile sets the height: 36 plus 14 above and 14 below gives 64 pixels. The grid's row
// height and the card's size hint both use this value, so they stay equal.
constexpr int cardRowHeight = tileSize + 2 * cardInset;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// A label the card's clicks pass through.
QLabel* passiveLabel(QWidget* parent) {
    auto* label = new QLabel(parent); // owned by the parent
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QLabel* symbolLabel(NerimWidgetContext context, std::string_view name, const QColor& color,
                    int size, QWidget* parent) {
    auto* label = passiveLabel(parent);
    // The symbol is rendered for the parent's pixel ratio, so it stays sharp on a scaled screen.
    label->setPixmap(context.symbols.pixmap(name, color, size, parent->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

NerimHostOverviewCard::NerimHostOverviewCard(const NerimHostProfile& host,
                                             NerimWidgetContext context, QWidget* parent)
    : QAbstractButton(parent), hostID_(host.id) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The name is shown by a child label and the button itself has no text, so a screen reader
    // needs it set here.
    setAccessibleName(qt(host.name));
    auto* row = new QHBoxLayout(this); // owned by the card
    row->setContentsMargins(cardInset, cardInset, cardInset, cardInset);
    row->setSpacing(12);

    auto* tile = symbolLabel(context, "server.rack", NerimPalette::accent(),
                             pixelSize(NerimTextStyle::title3), this);
    tile->setFixedSize(tileSize, tileSize);
    tile->setStyleSheet(QStringLiteral("background: rgba(99, 120, 250, 36); border-radius: 9px;"));
    row->addWidget(tile);

    auto* texts = new QVBoxLayout; // owned by the row
    texts->setSpacing(4);
    auto* name = passiveLabel(this);
    name->setFont(nerimFont(NerimTextStyle::headline));
    name->setText(qt(host.name));
    auto* address = passiveLabel(this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(pixelSize(NerimTextStyle::caption));
    address->setFont(mono);
    address->setText(qt(nerimHostAddress(host)));
    address->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(name);
    texts->addWidget(address);
    // The stretch of 1 gives the texts the spare width, which pushes the chevron to the right
    // edge.
    row->addLayout(texts, 1);

    auto* chevron =
        symbolLabel(context, "chevron.right",
                    nerimWithOpacity(palette().color(QPalette::WindowText), 0.3), 12, this);
    row->addWidget(chevron);
}

QSize NerimHostOverviewCard::sizeHint() const {
    return {NerimHostOverviewPlaceholder::minimumColumnWidth, cardRowHeight};
}

// Paints the whole button, since QAbstractButton draws nothing itself: a faint white fill that
// goes from 6 to 10 percent while pressed, then the focus ring.
void NerimHostOverviewCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill(255, 255, 255);
    fill.setAlphaF(isDown() ? 0.1f : 0.06f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(path, fill);
    if (hasFocus()) {
        painter.setPen(QPen(NerimPalette::accent(), 2));
        // The pen is 2 pixels wide and centred on its path, so the path is inset by 1 to keep the
        // ring inside the card. The radius drops by the same 1, from 12 to 11, which makes the
        // ring's outer edge follow the fill's corners.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11, 11);
    }
}

NerimHostOverviewPlaceholder::NerimHostOverviewPlaceholder(NerimWidgetContext context,
                                                           std::function<void(UUID)> select,
                                                           QWidget* parent)
    : QWidget(parent), context_(context), select_(std::move(select)),
      pages_(new QStackedWidget(this)) {  // child
    auto* layout = new QVBoxLayout(this); // owned by the view
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);
    emptyState_ = makeEmptyState();
    // makeOverview returns a plain QWidget pointer but creates a QScrollArea, which is what makes
    // this cast valid.
    overview_ = static_cast<QScrollArea*>(makeOverview());
    pages_->addWidget(emptyState_);
    pages_->addWidget(overview_);
}

QWidget* NerimHostOverviewPlaceholder::makeEmptyState() {
    auto* page = new QWidget; // given to the stack
    auto* column = new QVBoxLayout(page);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(8);
    const QColor secondary = nerimSecondaryColor(palette());
    auto* icon = symbolLabel(context_, "server.rack", secondary, 40, page);
    auto* title = new QLabel(qt(context_.localization.text("添加第一台主机")), page);
    title->setFont(nerimFont(NerimTextStyle::title2));
    title->setAlignment(Qt::AlignCenter);
    auto* note =
        new QLabel(qt(context_.localization.text(
                       "Nerim 会为每台 Host 复用一条 QUIC 连接，并在其中运行多个 Shell。")),
                   page);
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    // A wrapping label has no natural width of its own; the fixed one decides where the lines
    // break.
    note->setFixedWidth(360);
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(note, 0, Qt::AlignHCenter);
    return page;
}

QWidget* NerimHostOverviewPlaceholder::makeOverview() {
    auto* scroll = new QScrollArea; // given to the stack
    scroll->setAccessibleName(qt(context_.localization.text("连接全览")));
    // The body follows the viewport's width, so the grid can fit its columns to the space there
    // is.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* body = new QWidget; // given to the scroll area
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(padding, padding, padding, padding);
    gridBody_ = new QWidget(body); // child of the body
    grid_ = new AdaptiveGridLayout(minimumColumnWidth, cardRowHeight, spacing, gridBody_);
    grid_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(gridBody_);
    // Takes the height left over, so that a few cards stay at the top instead of spreading down
    // the page.
    column->addStretch(1);
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

bool NerimHostOverviewPlaceholder::showsEmptyState() const {
    return pages_->currentWidget() == emptyState_;
}

// Called on each refresh of the root view, so it must cost little when nothing changed. The page
// is chosen first, on every call; the cards are rebuilt only when a compared field, the order or
// the number of hosts differs. A profile change outside the five compared fields keeps the
// existing cards.
void NerimHostOverviewPlaceholder::setHosts(const std::vector<NerimHostProfile>& hosts) {
    pages_->setCurrentWidget(hosts.empty() ? emptyState_ : static_cast<QWidget*>(overview_));
    const auto sameFields = [](const NerimHostProfile& a, const NerimHostProfile& b) {
        return a.id == b.id && a.name == b.name && a.host == b.host && a.port == b.port &&
               a.username == b.username;
    };
    // The early return also matters during a click: the callback selects the host, which refreshes
    // the root view and comes back here while the card is still emitting its signal. With the list
    // unchanged, the card is not deleted under it.
    if (built_ &&
        std::equal(hosts.begin(), hosts.end(), shown_.begin(), shown_.end(), sameFields)) {
        return;
    }
    built_ = true;
    shown_ = hosts;
    for (auto* card : cards_) {
        delete card; // leaves the grid with it
    }
    cards_.clear();
    for (const auto& host : hosts) {
        auto* card = new NerimHostOverviewCard(host, context_, gridBody_); // child
        // The id is copied into the handler because the list belongs to the caller and may be gone
        // by the time of the click.
        connect(card, &QAbstractButton::clicked, this, [this, id = host.id] {
            if (select_) {
                select_(id);
            }
        });
        grid_->addWidget(card);
        cards_.push_back(card);
    }
}

} // namespace nerim
