#pragma once
// What the detail column shows while no host workspace is: the empty state "添加第一台主机"
// when there are no hosts, else the connection overview, a grid of one card per host whose
// press selects that host.
//
// Thread: the GUI thread. The widget context outlives the view.
#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <vector>

#include <core/hosts/nerim_host_profile.h>
#include <ui/shared/nerim_widget_context.h>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace nerim {

class AdaptiveGridLayout;

// One host's card: the server tile, the name and address, a chevron; the whole card is a
// button.
class NerimHostOverviewCard : public QAbstractButton {
public:
    NerimHostOverviewCard(const NerimHostProfile& host, NerimWidgetContext context,
                          QWidget* parent = nullptr);

    const UUID& hostID() const { return hostID_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    UUID hostID_;
};

class NerimHostOverviewPlaceholder : public QWidget {
public:
    static constexpr int minimumColumnWidth = 240;
    static constexpr int spacing = 14;
    static constexpr int padding = 20;

    NerimHostOverviewPlaceholder(NerimWidgetContext context, std::function<void(UUID)> select,
                                 QWidget* parent = nullptr);

    // Shows the empty state for no hosts, else one card per host in this order. Cards are
    // rebuilt only when the shown fields change.
    void setHosts(const std::vector<NerimHostProfile>& hosts);

    bool showsEmptyState() const;
    QWidget& emptyState() const { return *emptyState_; }
    QScrollArea& overview() const { return *overview_; }
    const std::vector<NerimHostOverviewCard*>& cards() const { return cards_; }
    AdaptiveGridLayout& grid() const { return *grid_; }

private:
    QWidget* makeEmptyState();
    QWidget* makeOverview();

    NerimWidgetContext context_;
    std::function<void(UUID)> select_;
    std::vector<NerimHostProfile> shown_;
    bool built_ = false;
    QStackedWidget* pages_;
    QWidget* emptyState_ = nullptr;   // page
    QScrollArea* overview_ = nullptr; // page
    QWidget* gridBody_ = nullptr;     // child of the overview's body
    AdaptiveGridLayout* grid_ = nullptr;
    std::vector<NerimHostOverviewCard*> cards_; // children of the grid body
};

} // namespace nerim
