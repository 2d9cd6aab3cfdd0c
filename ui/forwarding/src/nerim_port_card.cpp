/*
 * Builds the card for one forwarding rule and keeps it in step with the model. The constructor
 * creates the widgets once, and each model notification then runs refresh, which reads the rule
 * again by its id and rewrites the texts. The whole card is one large button that opens the detail
 * page. A strip of small buttons floats over its bottom right corner, placed by the resize handler
 * because no layout of the card holds it.
 */
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include <ui/forwarding/model/nerim_port_state.h>
#include <ui/forwarding/nerim_port_card.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/elided_label.h>

#include "forwarding_look.h"
#include "symbol_view.h"

namespace nerim {

NerimPortCard::NerimPortCard(NerimWidgetContext context,
                             std::shared_ptr<NerimPortForwardingModel> model, UUID ruleID,
                             Actions actions, QWidget* parent)
    : NerimOverviewCardSurface(parent), context_(context), model_(std::move(model)),
      ruleID_(ruleID), actions_(std::move(actions)) {
    setFixedHeight(cardHeight);
    auto* surface = new QVBoxLayout(this);
    surface->setContentsMargins(0, 0, 0, 0);
    card_ = new NerimOverviewCardButton(this);
    surface->addWidget(card_);
    // Only the id is passed on, so whoever opens the detail page looks the rule up again.
    connect(card_, &QAbstractButton::clicked, this, [this] { actions_.openDetail(ruleID_); });

    auto* stack = new QVBoxLayout(card_);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(6);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    icon_ = new SymbolView(context_.symbols, 15, card_);
    header->addWidget(icon_);
    name_ = new ElidedLabel(card_);
    name_->setFont(nerimFont(NerimTextStyle::headline));
    // The name takes all spare width, which pushes the status to the right edge and lets a long
    // name shorten first.
    header->addWidget(name_, 1);
    header->addSpacing(4);
    header->addWidget(new NerimPortStatus(context_, model_, ruleID_, card_));
    stack->addLayout(header);

    // Adds one line made of a caption and a value, and returns the value label so that refresh can
    // fill it. The caption keeps its own width and the value gets the rest.
    auto row = [this, stack](const char* key) {
        auto* line = new QHBoxLayout();
        line->setSpacing(8);
        auto* label = new QLabel(QString::fromStdString(context_.localization.text(key)), card_);
        label->setFont(nerimFont(NerimTextStyle::caption));
        useTextColor(*label, forwardingTertiaryColor(palette()));
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        line->addWidget(label);
        auto* value = new ElidedLabel(card_);
        value->setFont(monospacedFont(NerimTextStyle::caption));
        useTextColor(*value, nerimSecondaryColor(palette()));
        line->addWidget(value, 1);
        stack->addLayout(line);
        return value;
    };
    local_ = row("本机访问");
    remote_ = row("远程服务");
    // Beside the buttons, which the resize places over the card's bottom right.
    reason_ = new ElidedLabel(card_);
    reason_->setFont(nerimFont(NerimTextStyle::caption));
    useTextColor(*reason_, NerimPalette::pending());
    // Hidden until refresh finds an error to show, so a card without one keeps no gap for it.
    reason_->setVisible(false);
    stack->addWidget(reason_);
    stack->addStretch(1);

    // A child of the card itself and not of card_, and added to no layout: resizeEvent has to give
    // it its position and size.
    buttons_ = new QWidget(this);
    auto* strip = new QHBoxLayout(buttons_);
    strip->setContentsMargins(8, 8, 8, 8);
    strip->setSpacing(2);
    const auto secondary = nerimSecondaryColor(palette());
    detail_ = new NerimOverviewIconButton(
        context_, "查看映射详情", QStringLiteral("rectangle.portrait.and.arrow.right"), secondary,
        std::nullopt, [this] { actions_.openDetail(ruleID_); }, buttons_);
    toggle_ = new NerimPortToggle(context_, model_, ruleID_, buttons_);
    edit_ = new NerimOverviewIconButton(
        context_, "编辑映射", QStringLiteral("pencil"), secondary, "修改映射名称、地址和启动设置",
        [this] {
            // The rule is looked up at the click, so the action gets its current values, and a
            // click after the rule has gone does nothing.
            if (const auto* rule = model_->rule(ruleID_)) {
                actions_.edit(*rule);
            }
        },
        buttons_);
    delete_ = new NerimOverviewIconButton(
        context_, "删除映射", QStringLiteral("trash"), forwardingRedColor(),
        "停止映射并删除本机配置",
        [this] {
            // Same lookup as for editing: a rule that has already been removed is not passed on
            // for a second deletion.
            if (const auto* rule = model_->rule(ruleID_)) {
                actions_.remove(*rule);
            }
        },
        buttons_);
    // The casts give the list a single element type, since the toggle and the icon buttons are
    // declared as different classes.
    for (auto* button : {static_cast<QWidget*>(detail_), static_cast<QWidget*>(toggle_),
                         static_cast<QWidget*>(edit_), static_cast<QWidget*>(delete_)}) {
        strip->addWidget(button);
    }
    buttons_->adjustSize();
    // Above the card button: a click on a small button is its own.
    buttons_->raise();

    // The callback uses the labels, so subscribing comes after all of them exist. The direct call
    // fills the card now and does not wait for the model's next change.
    subscription_ = model_->observers().observe([this] { refresh(); });
    refresh();
}

void NerimPortCard::refresh() {
    const auto* rule = model_->rule(ruleID_);
    // With the rule gone there is nothing to read, so the card keeps its last texts.
    if (rule == nullptr) {
        return;
    }
    // Only a running listener turns the icon to the live colour; a rule that is still starting
    // keeps the accent colour.
    const bool listening = model_->listener(ruleID_) != nullptr;
    icon_->setSymbol(QStringLiteral("arrow.left.arrow.right"),
                     listening ? NerimPalette::live() : NerimPalette::accent());
    const auto name = QString::fromStdString(rule->displayName());
    name_->setFullText(name);
    card_->setAccessibleName(name);
    const auto local = QString::fromStdString(localAddressText(*model_, *rule));
    local_->setFullText(local);
    local_->setToolTip(local);
    const auto remote = QString::fromStdString(remoteAddressText(*rule));
    remote_->setFullText(remote);
    remote_->setToolTip(remote);
    // A rule that could not start says why where it is listed, not only on its detail page.
    const auto error = model_->error(ruleID_);
    const bool stopped = portState(*model_, ruleID_) == NerimPortState::stopped;
    // An error is shown only while the rule is stopped. Once it is starting or listening, an error
    // still held by the model stays off the card.
    const auto reason = error && stopped ? QString::fromStdString(*error) : QString();
    reason_->setFullText(reason);
    reason_->setToolTip(reason);
    reason_->setVisible(!reason.isEmpty());
}

QString NerimPortCard::title() const {
    return name_->fullText();
}

QString NerimPortCard::localAddress() const {
    return local_->fullText();
}

QString NerimPortCard::remoteAddress() const {
    return remote_->fullText();
}

QString NerimPortCard::stopReason() const {
    return reason_->fullText();
}

QColor NerimPortCard::iconColor() const {
    return icon_->color();
}

void NerimPortCard::resizeEvent(QResizeEvent* event) {
    NerimOverviewCardSurface::resizeEvent(event);
    const auto size = buttons_->sizeHint();
    // Puts the strip flush with the bottom right corner: in a card 300 wide, a strip 120 wide
    // starts at x 180.
    buttons_->setGeometry(width() - size.width(), height() - size.height(), size.width(),
                          size.height());
    // Keeps the reason text from running under the buttons. The label already ends 14 short of the
    // card's edge because of the stack's margin, so a strip 120 wide needs only 106 more. The max
    // guards against a negative margin when the strip is narrower than 14.
    reason_->setContentsMargins(0, 0, std::max(0, size.width() - 14), 0);
    buttons_->raise();
}

} // namespace nerim
