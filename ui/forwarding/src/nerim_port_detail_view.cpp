/*
 * Shows one forwarding rule in full: its state, addresses, start mode, traffic and last error,
 * with buttons to start, edit, delete, copy and open it. The widgets are built once, after which
 * model changes run refresh for everything while a one-second timer updates only the statistics.
 * The timer runs only while the view is shown. Button handlers look up the rule or listener again
 * at the click, because either may have gone since the last refresh. Editing and deleting go
 * through the view's own editing object.
 */
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <ui/forwarding/model/nerim_port_state.h>
#include <ui/forwarding/nerim_port_detail_view.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>

#include "forwarding_look.h"
#include "symbol_view.h"

namespace nerim {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The rounded panel of the address rows.
class AddressPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(nerimDividerColor(palette()), 1));
        painter.setBrush(nerimWithOpacity(palette().color(QPalette::WindowText), 0.04));
        // The half-pixel inset centres the one-pixel outline on whole pixels, so it is drawn sharp
        // and isn't clipped at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

class Divider : public QWidget {
public:
    // The height is fixed at one pixel; the width comes from the layout.
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), nerimWithOpacity(nerimDividerColor(palette()), 0.6));
    }
};

// The text can be selected with mouse or keyboard, so addresses and errors can be copied by hand
// too.
QLabel* selectable(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(nerimFont(NerimTextStyle::headline));
    return label;
}

} // namespace

// The number format follows the app's language and not the system's, so it matches the words
// around it. Units are decimal with one digit after the point: 1500 bytes read as 1.5 kB in
// English, not as 1.46 KiB.
QString forwardingByteCount(const NerimLocalization& localization, std::uint64_t bytes) {
    const auto language = localization.effectiveLanguage();
    QLocale locale(
        language == NerimAppLanguage::simplifiedChinese ? QLocale::Chinese : QLocale::English,
        language == NerimAppLanguage::simplifiedChinese ? QLocale::China : QLocale::UnitedStates);
    return locale.formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeSIFormat);
}

NerimPortDetailView::NerimPortDetailView(NerimWidgetContext context,
                                         std::shared_ptr<NerimPortForwardingModel> model,
                                         UUID ruleID, QWidget* parent)
    : QScrollArea(parent), context_(context), model_(std::move(model)), ruleID_(ruleID) {
    // Lets the page follow the width of the scroll area, which word wrapping in the notice and the
    // error text relies on.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    editing_ = new NerimPortEditing(context_, model_, this);
    // Only the interval is set here; showEvent starts the timer.
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, [this] { refreshStatistics(); });
    // Must come before the subscription and the first refresh, since both lead to code that writes
    // to the labels created here.
    build();
    subscription_ = model_->observers().observe([this] { refresh(); });
    refresh();
}

// Creates the widget tree and leaves the rule's values empty for refresh to fill. The status,
// toggle and availability widgets subscribe to the model themselves, so refresh does not touch
// them.
void NerimPortDetailView::build() {
    const auto& localization = context_.localization;
    auto text = [&localization](const char* key) { return qt(localization.text(key)); };
    const auto secondary = nerimSecondaryColor(palette());
    auto* page = new QWidget();
    // The page is created without a parent because setWidget hands it over to the scroll area.
    setWidget(page);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    // Everything visible sits in this inner widget, so refresh can hide it in one step when the
    // rule is gone. The stretch below it keeps the content at the top of a tall view.
    content_ = new QWidget(page);
    pageLayout->addWidget(content_);
    pageLayout->addStretch(1);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(24, 22, 24, 24);
    stack->setSpacing(16);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    auto* icon = new SymbolView(context_.symbols, 20, content_);
    icon->setSymbol(QStringLiteral("arrow.left.arrow.right"), NerimPalette::accent());
    header->addWidget(icon);
    name_ = selectable(content_);
    auto titleFont = nerimFont(NerimTextStyle::title2);
    titleFont.setBold(true);
    name_->setFont(titleFont);
    header->addWidget(name_);
    status_ = new NerimPortStatus(context_, model_, ruleID_, content_);
    header->addWidget(status_);
    header->addStretch(1);
    toggle_ = new NerimPortToggle(context_, model_, ruleID_, content_);
    header->addWidget(toggle_);
    edit_ = new NerimOverviewIconButton(
        context_, "编辑映射", QStringLiteral("pencil"), secondary, "修改映射名称、地址和启动设置",
        [this] {
            // Looked up at the click, so the editor opens with the rule's current values, or not
            // at all if the rule was deleted.
            if (const auto* rule = model_->rule(ruleID_)) {
                editing_->edit(*rule);
            }
        },
        content_);
    header->addWidget(edit_);
    delete_ = new NerimOverviewIconButton(
        context_, "删除映射", QStringLiteral("trash"), forwardingRedColor(),
        "停止映射并删除本机配置",
        [this] {
            // The handler only asks for confirmation; the deletion itself happens in the editing
            // object after the answer.
            if (const auto* rule = model_->rule(ruleID_)) {
                editing_->confirmDelete(*rule);
            }
        },
        content_);
    header->addWidget(delete_);
    stack->addLayout(header);

    availability_ = new NerimPortAvailability(context_, model_, content_);
    stack->addWidget(availability_);

    auto* panel = new AddressPanel(content_);
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(16, 12, 16, 12);
    rows->setSpacing(10);
    // Builds a caption above a selectable value. It returns the layout, which the caller still has
    // to add to a row, and the value label, which refresh needs later.
    auto labelled = [&](const char* key, QWidget* parent) {
        auto* pair = new QVBoxLayout();
        pair->setSpacing(3);
        auto* label = new QLabel(text(key), parent);
        label->setFont(nerimFont(NerimTextStyle::caption));
        useTextColor(*label, secondary);
        pair->addWidget(label);
        auto* value = selectable(parent);
        value->setFont(monospacedFont(NerimTextStyle::body));
        pair->addWidget(value);
        return std::pair{pair, value};
    };
    auto* localRow = new QHBoxLayout();
    auto [localPair, localValue] = labelled("本机访问", panel);
    // The names from the structured binding are local to this method, so the label is stored in a
    // member for refresh.
    local_ = localValue;
    localRow->addLayout(localPair);
    localRow->addStretch(1);
    copy_ = new NerimOverviewIconButton(
        context_, "复制本机地址", QStringLiteral("doc.on.doc"), secondary, std::nullopt,
        [this] { copyAddress(); }, panel);
    localRow->addWidget(copy_);
    open_ = new NerimOverviewIconButton(
        context_, "打开网页", QStringLiteral("arrow.up.right.square"), secondary,
        "在浏览器中打开本机映射地址", [this] { openPage(); }, panel);
    localRow->addWidget(open_);
    rows->addLayout(localRow);
    rows->addWidget(new Divider(panel));
    auto [remotePair, remoteValue] = labelled("远程服务", panel);
    remote_ = remoteValue;
    rows->addLayout(remotePair);
    rows->addWidget(new Divider(panel));
    startMode_ = new QLabel(panel);
    useTextColor(*startMode_, secondary);
    rows->addWidget(startMode_);
    stack->addWidget(panel);

    auto* statisticsBlock = new QVBoxLayout();
    statisticsBlock->setSpacing(6);
    statisticsBlock->addWidget(heading(text("连接统计"), content_));
    // A fixed-width font keeps the line steadier as its digits change each second.
    statistics_ = new QLabel(content_);
    statistics_->setFont(monospacedFont(NerimTextStyle::callout));
    useTextColor(*statistics_, secondary);
    statisticsBlock->addWidget(statistics_);
    stack->addLayout(statisticsBlock);

    auto* errorBlock = new QVBoxLayout();
    errorBlock->setSpacing(6);
    errorBlock->addWidget(heading(text("最近连接错误"), content_));
    error_ = selectable(content_);
    error_->setWordWrap(true);
    errorBlock->addWidget(error_);
    stack->addLayout(errorBlock);
}

// Rewrites all texts from the model, and hides the content if the rule no longer exists. In that
// case the labels keep their old texts.
void NerimPortDetailView::refresh() {
    const auto* rule = model_->rule(ruleID_);
    content_->setVisible(rule != nullptr);
    if (rule == nullptr) {
        return;
    }
    const auto& localization = context_.localization;
    name_->setText(qt(rule->displayName()));
    local_->setText(qt(localAddressText(*model_, *rule)));
    remote_->setText(qt(remoteAddressText(*rule)));
    startMode_->setText(
        qt(localization.text(rule->restoreOnConnect ? "连接主机后自动启动" : "手动启动")));
    const auto listener = model_->listener(ruleID_);
    // Without a listener there may be no port yet, so there is nothing certain to copy.
    copy_->setVisible(listener != nullptr);
    // The open button needs three things: a running listener, a web scheme on the rule, and a
    // resulting address that strict URL parsing accepts. A scheme with characters a URL doesn't
    // allow thus hides the button.
    bool page = false;
    if (listener) {
        if (auto address = webAddress(*rule, listener->port())) {
            page = QUrl(qt(*address), QUrl::StrictMode).isValid();
        }
    }
    open_->setVisible(page);
    // Shown in every state, unlike on the card, where the error appears only while the rule is
    // stopped.
    if (auto error = model_->error(ruleID_)) {
        error_->setText(qt(*error));
        useTextColor(*error_, NerimPalette::pending());
    } else {
        // Text and colour are both reset here, otherwise the pending colour of an earlier error
        // would stay.
        error_->setText(qt(localization.text("暂无连接错误")));
        useTextColor(*error_, nerimSecondaryColor(palette()));
    }
    refreshStatistics();
}

// Reads the counters straight from the listener. Refresh, the timer and showEvent all call it, and
// without a listener it shows zero for all three values, so counts from an ended run don't linger.
void NerimPortDetailView::refreshStatistics() {
    const auto listener = model_->listener(ruleID_);
    const auto& localization = context_.localization;
    // The 64-bit type matches the %lld placeholder in the format text.
    const std::int64_t connections = listener ? listener->activeConnections() : 0;
    const auto sent = forwardingByteCount(localization, listener ? listener->sentBytes() : 0);
    const auto received =
        forwardingByteCount(localization, listener ? listener->receivedBytes() : 0);
    statistics_->setText(
        qt(localization.format("%lld 个连接 · 发送 %@ · 接收 %@",
                               {connections, sent.toStdString(), received.toStdString()})));
}

// The listener may have ended after the button was last shown, so both lookups are repeated and a
// miss leaves the clipboard as it was. A rule with a web scheme copies the full page address,
// others only host and port.
void NerimPortDetailView::copyAddress() {
    const auto* rule = model_->rule(ruleID_);
    const auto listener = model_->listener(ruleID_);
    if (rule == nullptr || !listener) {
        return;
    }
    QGuiApplication::clipboard()->setText(qt(copiedAddress(*rule, listener->port())));
}

void NerimPortDetailView::openPage() {
    const auto* rule = model_->rule(ruleID_);
    const auto listener = model_->listener(ruleID_);
    if (rule == nullptr || !listener) {
        return;
    }
    if (auto address = webAddress(*rule, listener->port())) {
        // Parsed as strictly as in refresh, so the address opened is judged by the same rule that
        // made the button visible.
        QDesktopServices::openUrl(QUrl(qt(*address), QUrl::StrictMode));
    }
}

void NerimPortDetailView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Brings the numbers up to date at once, as the timer's first tick comes a full second later.
    refreshStatistics();
    ticker_.start();
}

void NerimPortDetailView::hideEvent(QHideEvent* event) {
    // Nobody sees the numbers while the view is hidden, so the polling stops until the next
    // showEvent.
    ticker_.stop();
    QScrollArea::hideEvent(event);
}

QString NerimPortDetailView::title() const {
    return name_->text();
}

QString NerimPortDetailView::localAddress() const {
    return local_->text();
}

QString NerimPortDetailView::remoteAddress() const {
    return remote_->text();
}

QString NerimPortDetailView::startMode() const {
    return startMode_->text();
}

QString NerimPortDetailView::statistics() const {
    return statistics_->text();
}

QString NerimPortDetailView::lastError() const {
    return error_->text();
}

// Reads the flag that refresh sets on the content itself. A test for visibility would also report
// an existing rule as empty whenever the whole view is off screen.
bool NerimPortDetailView::isEmpty() const {
    return content_->isHidden();
}

} // namespace nerim
