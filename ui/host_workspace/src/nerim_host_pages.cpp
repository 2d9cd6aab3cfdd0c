#include <ui/forwarding/nerim_forwarding_pages.h>
#include <ui/host_workspace/nerim_host_pages.h>

namespace nerim {

NerimHostPages nerimForwardingHostPages(NerimWidgetContext context) {
    NerimHostPages pages;
    pages.portsList = [context](std::shared_ptr<NerimPortForwardingModel> model,
                                std::function<void(const UUID&)> openDetail) {
        // The ports page opens the rule in the model before it calls its select; the view's
        // open-detail does both, so the page gets no select of its own.
        auto page =
            std::make_unique<NerimPortsView>(context, std::move(model), std::move(openDetail));
        return std::unique_ptr<QWidget>(std::move(page));
    };
    pages.portDetail = [context](std::shared_ptr<NerimPortForwardingModel> model,
                                 const UUID& ruleID) {
        return std::unique_ptr<QWidget>(makeNerimPortDetailPage(context, std::move(model), ruleID));
    };
    return pages;
}

} // namespace nerim
