#pragma once

#include <functional>
#include <memory>

#include <core/identity/uuid.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>
#include <ui/forwarding/nerim_port_detail_view.h>
#include <ui/forwarding/nerim_ports_view.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {

// The host workspace view's two forwarding pages, made by the host and torn down with it.

// The forwarding page. `selectTab` selects the rule's tab after the model opened it.
inline std::unique_ptr<NerimPortsView>
makeNerimPortsPage(NerimWidgetContext context, std::shared_ptr<NerimPortForwardingModel> model,
                   std::function<void(const UUID&)> selectTab) {
    std::weak_ptr<NerimPortForwardingModel> weak = model;
    auto openDetail = [weak, selectTab = std::move(selectTab)](const UUID& id) {
        if (auto owner = weak.lock()) {
            owner->openDetail(id);
            if (selectTab) {
                selectTab(id);
            }
        }
    };
    return std::make_unique<NerimPortsView>(context, std::move(model), std::move(openDetail));
}

// A rule's tab; a new one per rule id, so another rule starts with fresh editing state.
inline std::unique_ptr<NerimPortDetailView>
makeNerimPortDetailPage(NerimWidgetContext context, std::shared_ptr<NerimPortForwardingModel> model,
                        const UUID& ruleID) {
    return std::make_unique<NerimPortDetailView>(context, std::move(model), ruleID);
}

} // namespace nerim
