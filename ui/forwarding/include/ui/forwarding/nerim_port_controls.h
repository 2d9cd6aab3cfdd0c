#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>

#include <core/identity/uuid.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>
#include <ui/model/nerim_observers.h>
#include <ui/shared/nerim_overview_icon_button.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {

class SymbolView;

// The three small views over a rule's state that the ports page and the detail tab share. Each
// follows the model's changes itself and holds no state of its own.
// Owning thread: the GUI thread.

// One word for the rule's state: "正在监听" in the live colour, "正在启动…" or "已停止" in the
// secondary colour; a small bold caption, never shortened.
class NerimPortStatus : public QLabel {

public:
    NerimPortStatus(NerimWidgetContext context, std::shared_ptr<NerimPortForwardingModel> model,
                    UUID ruleID, QWidget* parent = nullptr);

    void refresh();

private:
    NerimWidgetContext context_;
    std::shared_ptr<NerimPortForwardingModel> model_;
    UUID ruleID_;
    NerimObservers::Subscription subscription_;
};

// Starts or stops the rule. Drawn as "停止映射" while listening or starting (always enabled),
// else as "启动映射" (enabled only while the server offers forwarding); a press runs what the
// button showed when it was last drawn.
class NerimPortToggle : public NerimOverviewIconButton {

public:
    NerimPortToggle(NerimWidgetContext context, std::shared_ptr<NerimPortForwardingModel> model,
                    UUID ruleID, QWidget* parent = nullptr);

    void refresh();

private:
    std::shared_ptr<NerimPortForwardingModel> model_;
    UUID ruleID_;
    NerimObservers::Subscription subscription_;
};

// Why rules cannot start now: "network.slash" and its text while no client is set,
// "info.circle" and its text while the server does not offer forwarding (or has not answered);
// hidden, taking no space, once both hold.
class NerimPortAvailability : public QWidget {

public:
    NerimPortAvailability(NerimWidgetContext context,
                          std::shared_ptr<NerimPortForwardingModel> model,
                          QWidget* parent = nullptr);

    void refresh();
    QString text() const { return text_->text(); }
    const QString& symbolName() const { return symbolName_; }

private:
    NerimWidgetContext context_;
    std::shared_ptr<NerimPortForwardingModel> model_;
    SymbolView* icon_;
    QLabel* text_;
    QString symbolName_;
    NerimObservers::Subscription subscription_;
};

} // namespace nerim
