#pragma once

#include <functional>
#include <memory>

#include <core/identity/uuid.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>
#include <ui/forwarding/nerim_port_controls.h>
#include <ui/model/nerim_observers.h>
#include <ui/shared/nerim_overview_card_button.h>
#include <ui/shared/nerim_overview_card_surface.h>
#include <ui/shared/nerim_overview_icon_button.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {

class ElidedLabel;
class SymbolView;

// One rule on the ports page, 112 high: a card button over the whole card (opens the detail
// tab) showing the rule's name, state, local address and remote target, and above it, in the
// bottom trailing corner, four icon buttons of their own (details, start or stop, edit,
// delete), so a click on one runs only that button.
// Owning thread: the GUI thread.
class NerimPortCard : public NerimOverviewCardSurface {

public:
    static constexpr int cardHeight = 112;

    struct Actions {
        std::function<void(const UUID&)> openDetail;
        std::function<void(const NerimTCPForwardRule&)> edit;
        std::function<void(const NerimTCPForwardRule&)> remove;
    };

    NerimPortCard(NerimWidgetContext context, std::shared_ptr<NerimPortForwardingModel> model,
                  UUID ruleID, Actions actions, QWidget* parent = nullptr);

    const UUID& ruleID() const { return ruleID_; }
    void refresh();

    NerimOverviewCardButton* cardButton() const { return card_; }
    NerimOverviewIconButton* detailButton() const { return detail_; }
    NerimPortToggle* toggle() const { return toggle_; }
    NerimOverviewIconButton* editButton() const { return edit_; }
    NerimOverviewIconButton* deleteButton() const { return delete_; }
    QString title() const;
    QString localAddress() const;
    QString remoteAddress() const;
    // Why a stopped rule could not run (its port taken, the target refused); empty otherwise.
    QString stopReason() const;
    QColor iconColor() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    NerimWidgetContext context_;
    std::shared_ptr<NerimPortForwardingModel> model_;
    UUID ruleID_;
    Actions actions_;
    NerimOverviewCardButton* card_;
    SymbolView* icon_;
    ElidedLabel* name_;
    ElidedLabel* local_;
    ElidedLabel* remote_;
    ElidedLabel* reason_;
    QWidget* buttons_;
    NerimOverviewIconButton* detail_;
    NerimPortToggle* toggle_;
    NerimOverviewIconButton* edit_;
    NerimOverviewIconButton* delete_;
    NerimObservers::Subscription subscription_;
};

} // namespace nerim
