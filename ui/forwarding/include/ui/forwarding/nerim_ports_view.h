#pragma once

#include <QScrollArea>
#include <functional>
#include <map>
#include <memory>

#include <core/identity/uuid.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>
#include <ui/forwarding/nerim_port_card.h>
#include <ui/forwarding/nerim_port_controls.h>
#include <ui/forwarding/nerim_port_editing.h>
#include <ui/model/nerim_observers.h>
#include <ui/shared/nerim_host_overview_add_card.h>
#include <ui/shared/nerim_widget_context.h>

class QLabel;

namespace nerim {

class AdaptiveGridLayout;

// A host's forwarding page: the title "端口映射", the availability banner and a grid of rule
// cards (columns of at least 256, spacing 12) with an add card while fewer than 8 rules exist.
// Cards follow the model's list in place; `openDetail` opens a rule's tab (the host workspace
// view selects it). Edit, delete and add go through its NerimPortEditing.
// Owning thread: the GUI thread.
class NerimPortsView : public QScrollArea {

public:
    static constexpr int minimumColumnWidth = 256;
    static constexpr int spacing = 12;

    NerimPortsView(NerimWidgetContext context, std::shared_ptr<NerimPortForwardingModel> model,
                   std::function<void(const UUID&)> openDetail, QWidget* parent = nullptr);

    // The rule the add card puts into the editor: a fresh id, no name, 127.0.0.1 port 3000,
    // automatic local port, no web scheme, no automatic start.
    static NerimTCPForwardRule newRuleTemplate();

    void refresh();

    NerimPortAvailability* availability() const { return availability_; }
    // The add card, or nothing while 8 rules exist.
    NerimHostOverviewAddCard* addCard() const;
    std::vector<NerimPortCard*> cards() const;
    NerimPortEditing& editing() const { return *editing_; }
    int columns() const;

private:
    NerimWidgetContext context_;
    std::shared_ptr<NerimPortForwardingModel> model_;
    std::function<void(const UUID&)> openDetail_;
    NerimPortEditing* editing_;
    QLabel* title_;
    NerimPortAvailability* availability_;
    QWidget* grid_;
    AdaptiveGridLayout* gridLayout_;
    NerimHostOverviewAddCard* addCard_;
    std::map<UUID, NerimPortCard*> cards_;
    NerimObservers::Subscription subscription_;
};

} // namespace nerim
