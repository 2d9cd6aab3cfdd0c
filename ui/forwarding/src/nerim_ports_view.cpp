/*
 * Shows the port mappings as a scrolling grid of cards, followed by a card for adding one. The
 * model is the source of truth: each change it reports runs refresh(), which matches the cards to
 * the rules by id and lays them out again in the model's order. Adding, editing and deleting go
 * through editing_, while opening a rule goes to the callback given by the owner.
 */
#include <QLabel>
#include <QVBoxLayout>

#include <ui/forwarding/nerim_ports_view.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/adaptive_grid_layout.h>

namespace nerim {

NerimPortsView::NerimPortsView(NerimWidgetContext context,
                               std::shared_ptr<NerimPortForwardingModel> model,
                               std::function<void(const UUID&)> openDetail, QWidget* parent)
    : QScrollArea(parent), context_(context), model_(std::move(model)),
      openDetail_(std::move(openDetail)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editing_ = new NerimPortEditing(context_, model_, this);

    auto* page = new QWidget();
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(24, 22, 24, 24);
    stack->setSpacing(16);
    title_ = new QLabel(QString::fromStdString(context_.localization.text("端口映射")), page);
    auto font = nerimFont(NerimTextStyle::title2);
    font.setBold(true);
    title_->setFont(font);
    stack->addWidget(title_);
    availability_ = new NerimPortAvailability(context_, model_, page);
    stack->addWidget(availability_);
    grid_ = new QWidget(page);
    gridLayout_ =
        new AdaptiveGridLayout(minimumColumnWidth, NerimPortCard::cardHeight, spacing, grid_);
    stack->addWidget(grid_);
    stack->addStretch(1);
    addCard_ = new NerimHostOverviewAddCard(
        context_, "添加映射", NerimPortCard::cardHeight,
        [this] { editing_->edit(newRuleTemplate()); }, grid_);
    setWidget(page);

    // Subscribed only after the grid and the add card exist, as refresh() uses both. The direct
    // call then shows the rules the model already has.
    subscription_ = model_->observers().observe([this] { refresh(); });
    refresh();
}

// Each call makes a new id. The two empty optionals make the editor start with an automatic local
// port and no web scheme.
NerimTCPForwardRule NerimPortsView::newRuleTemplate() {
    return {UUID::random(), "", "127.0.0.1", 3000, std::nullopt, false, std::nullopt};
}

void NerimPortsView::refresh() {
    const auto& rules = model_->rules();
    // Cards of rules that left go at once from the grid; the widget itself later, as the
    // change may come from one of its own buttons.
    for (auto it = cards_.begin(); it != cards_.end();) {
        const bool kept = model_->rule(it->first) != nullptr;
        if (kept) {
            ++it;
            continue;
        }
        gridLayout_->removeWidget(it->second);
        it->second->hide();
        it->second->deleteLater();
        it = cards_.erase(it);
    }
    // The remaining cards are taken out and added again, so the grid follows the model's order
    // without rebuilding them. With rules A, B, C and B deleted, the result is A, C, add card.
    gridLayout_->removeWidget(addCard_);
    for (auto* card : cards()) {
        gridLayout_->removeWidget(card);
    }
    QWidget* previous = nullptr;
    for (const auto& rule : rules) {
        auto found = cards_.find(rule.id);
        if (found == cards_.end()) {
            NerimPortCard::Actions actions{
                openDetail_, [this](const NerimTCPForwardRule& edited) { editing_->edit(edited); },
                [this](const NerimTCPForwardRule& removed) { editing_->confirmDelete(removed); }};
            auto* card = new NerimPortCard(context_, model_, rule.id, std::move(actions), grid_);
            // A child created under a parent that is already on screen stays hidden until it is
            // shown.
            card->show();
            found = cards_.emplace(rule.id, card).first;
        }
        gridLayout_->addWidget(found->second);
        // Tab goes through the cards in list order, each card's button before its own
        // small buttons.
        if (previous != nullptr) {
            setTabOrder(previous, found->second->cardButton());
        }
        previous = found->second->deleteButton();
    }
    // At the maximum number of rules the add card stays out of the layout and is hidden.
    const bool canAdd = rules.size() < NerimPortForwardingModel::maximumRules;
    if (canAdd) {
        gridLayout_->addWidget(addCard_);
        if (previous != nullptr) {
            setTabOrder(previous, addCard_);
        }
    }
    addCard_->setVisible(canAdd);
}

NerimHostOverviewAddCard* NerimPortsView::addCard() const {
    return addCard_->isHidden() ? nullptr : addCard_;
}

// Follows the model's order, not the map's. A rule without a card is skipped, which happens when
// refresh() calls this before making cards for new rules.
std::vector<NerimPortCard*> NerimPortsView::cards() const {
    std::vector<NerimPortCard*> ordered;
    for (const auto& rule : model_->rules()) {
        if (auto found = cards_.find(rule.id); found != cards_.end()) {
            ordered.push_back(found->second);
        }
    }
    return ordered;
}

int NerimPortsView::columns() const {
    return gridLayout_->columnsFor(grid_->width());
}

} // namespace nerim
