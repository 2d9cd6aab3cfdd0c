/*
 * Provides the status label, the start and stop button and the availability notice that the
 * forwarding views share. The three work alike: the constructor sets up the fixed parts,
 * subscribes to the model and calls refresh once, and later model changes call refresh again. None
 * of them stores a state of the rule; label and button ask portState each time, so they agree with
 * each other.
 */
#include <QEvent>
#include <QHBoxLayout>

#include <ui/forwarding/model/nerim_port_state.h>
#include <ui/forwarding/nerim_port_controls.h>
#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>

#include "forwarding_look.h"
#include "symbol_view.h"

namespace nerim {

NerimPortStatus::NerimPortStatus(NerimWidgetContext context,
                                 std::shared_ptr<NerimPortForwardingModel> model, UUID ruleID,
                                 QWidget* parent)
    : QLabel(parent), context_(context), model_(std::move(model)), ruleID_(ruleID) {
    auto font = nerimFont(NerimTextStyle::caption);
    font.setBold(true);
    setFont(font);
    // Fixed in both directions, so the label takes just the room its words need and leaves spare
    // width to its neighbours.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    subscription_ = model_->observers().observe([this] { refresh(); });
    refresh();
}

void NerimPortStatus::refresh() {
    const auto& localization = context_.localization;
    // Starting and stopped keep this secondary colour; only listening replaces it.
    QColor colour = nerimSecondaryColor(palette());
    std::string words;
    switch (portState(*model_, ruleID_)) {
    case NerimPortState::listening:
        words = localization.text("正在监听");
        colour = NerimPalette::live();
        break;
    case NerimPortState::starting:
        words = localization.text("正在启动…");
        break;
    case NerimPortState::stopped:
        words = localization.text("已停止");
        break;
    }
    setText(QString::fromStdString(words));
    useTextColor(*this, colour);
}

// The base class needs a title, symbol, colour and action before the toggle's own palette can be
// read, so it first gets the stopped look, a default palette's colour and no action. The body then
// sets the real colour, and refresh installs the action that fits the current state.
NerimPortToggle::NerimPortToggle(NerimWidgetContext context,
                                 std::shared_ptr<NerimPortForwardingModel> model, UUID ruleID,
                                 QWidget* parent)
    : NerimOverviewIconButton(context, "启动映射", QStringLiteral("play.fill"),
                              nerimSecondaryColor(QPalette()), std::nullopt, nullptr, parent),
      model_(std::move(model)), ruleID_(ruleID) {
    setColor(nerimSecondaryColor(palette()));
    subscription_ = model_->observers().observe([this] { refresh(); });
    refresh();
}

void NerimPortToggle::refresh() {
    // The action captures a weak pointer and a copy of the id, and nothing of the button. It
    // therefore doesn't keep the model alive, and a click after the model has gone does nothing.
    std::weak_ptr<NerimPortForwardingModel> weak = model_;
    const auto id = ruleID_;
    // Only a stopped rule offers to start. One that is still starting already shows the stop
    // button, so a start that takes long can be called off.
    if (portState(*model_, ruleID_) == NerimPortState::stopped) {
        setTitle("启动映射");
        setIcon(QStringLiteral("play.fill"));
        setHelpText("开始监听本机端口并转发到远程服务");
        setAction([weak, id] {
            if (auto model = weak.lock()) {
                model->start(id);
            }
        });
        // Starting needs support from the connected side, so the button is greyed out without it.
        setEnabled(model_->supported());
    } else {
        setTitle("停止映射");
        setIcon(QStringLiteral("stop.fill"));
        setHelpText("停止转发并断开此映射的连接");
        setAction([weak, id] {
            if (auto model = weak.lock()) {
                model->stop(id);
            }
        });
        // Stopping doesn't depend on support. This also undoes a disabling left over from the
        // stopped state.
        setEnabled(true);
    }
}

NerimPortAvailability::NerimPortAvailability(NerimWidgetContext context,
                                             std::shared_ptr<NerimPortForwardingModel> model,
                                             QWidget* parent)
    : QWidget(parent), context_(context), model_(std::move(model)),
      icon_(new SymbolView(context.symbols, 14, this)), text_(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 1);
    text_->setWordWrap(true);
    text_->setFont(nerimFont(NerimTextStyle::callout));
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    useTextColor(*text_, nerimSecondaryColor(palette()));
    subscription_ = model_->observers().observe([this] { refresh(); });
    refresh();
}

void NerimPortAvailability::refresh() {
    const auto& localization = context_.localization;
    // The missing connection is tested first, so while disconnected the notice asks for a
    // connection and says nothing about the server's support.
    if (!model_->connected()) {
        symbolName_ = QStringLiteral("network.slash");
        text_->setText(QString::fromStdString(
            localization.text("连接主机后可启动端口映射。已保存的配置会保留。")));
    } else if (!model_->supported()) {
        symbolName_ = QStringLiteral("info.circle");
        text_->setText(QString::fromStdString(
            localization.text("此服务器尚未启用端口映射。可以先保存配置，支持此功能后再启动。")));
    } else {
        // An empty symbol name stands for nothing to report and hides the whole notice below.
        symbolName_.clear();
        text_->clear();
    }
    // The accessible name follows the visible text, so it must be set after the text has been
    // chosen.
    setAccessibleName(text_->text());
    icon_->setSymbol(symbolName_, nerimSecondaryColor(palette()));
    setVisible(!symbolName_.isEmpty());
}

} // namespace nerim
