#include <QLayout>

#include <ui/forwarding/nerim_forwarding_pages.h>
#include <ui/host_workspace/nerim_host_pages.h>

namespace nerim {

NerimHostPages nerimForwardingHostPages(NerimWidgetContext context) {
    NerimHostPages pages;
    pages.portsList = [context](std::shared_ptr<NerimPortForwardingModel> model,
                                std::function<void(const UUID&)> openDetail) {
        // Opening a rule calls the view's open-detail, which opens it in the model and selects
        // its tab.
        auto page =
            std::make_unique<NerimPortsView>(context, std::move(model), std::move(openDetail));
        // Inside the overview, whose padding it shares: its own page padding would indent it.
        if (QWidget* content = page->widget(); content != nullptr && content->layout() != nullptr) {
            content->layout()->setContentsMargins(0, 0, 0, 0);
        }
        return std::unique_ptr<QWidget>(std::move(page));
    };
    pages.portDetail = [context](std::shared_ptr<NerimPortForwardingModel> model,
                                 const UUID& ruleID) {
        return std::unique_ptr<QWidget>(makeNerimPortDetailPage(context, std::move(model), ruleID));
    };
    return pages;
}

} // namespace nerim
