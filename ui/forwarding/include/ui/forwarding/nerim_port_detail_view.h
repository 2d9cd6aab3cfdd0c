#pragma once

#include <QLocale>
#include <QScrollArea>
#include <QTimer>
#include <memory>

#include <core/identity/uuid.h>
#include <ui/forwarding/model/nerim_port_forwarding_model.h>
#include <ui/forwarding/nerim_port_controls.h>
#include <ui/forwarding/nerim_port_editing.h>
#include <ui/model/nerim_observers.h>
#include <ui/shared/nerim_overview_icon_button.h>
#include <ui/shared/nerim_widget_context.h>

class QLabel;

namespace nerim {

// A byte count as a file browser shows it: 1000-based units with one decimal, in the locale
// of the current language.
QString forwardingByteCount(const NerimLocalization& localization, std::uint64_t bytes);

// The content of one rule's tab: its name, state, start and stop, edit and delete, the
// availability banner, the local and remote addresses with copy and open, how it starts, live
// statistics (recomputed every second while shown) and the last connection error. Empty once
// the rule is gone. The host workspace view makes one per tab, so another rule gets a fresh view.
// Owning thread: the GUI thread.
class NerimPortDetailView : public QScrollArea {

public:
    NerimPortDetailView(NerimWidgetContext context, std::shared_ptr<NerimPortForwardingModel> model,
                        UUID ruleID, QWidget* parent = nullptr);

    const UUID& ruleID() const { return ruleID_; }
    void refresh();

    NerimPortEditing& editing() const { return *editing_; }
    NerimPortToggle* toggle() const { return toggle_; }
    NerimPortStatus* status() const { return status_; }
    NerimPortAvailability* availability() const { return availability_; }
    NerimOverviewIconButton* editButton() const { return edit_; }
    NerimOverviewIconButton* deleteButton() const { return delete_; }
    // Shown only while the rule listens (open: also with a web scheme).
    NerimOverviewIconButton* copyButton() const { return copy_; }
    NerimOverviewIconButton* openButton() const { return open_; }
    QString title() const;
    QString localAddress() const;
    QString remoteAddress() const;
    QString startMode() const;
    QString statistics() const;
    QString lastError() const;
    bool isEmpty() const;
    bool isTicking() const { return ticker_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void refreshStatistics();
    void copyAddress();
    void openPage();

    NerimWidgetContext context_;
    std::shared_ptr<NerimPortForwardingModel> model_;
    UUID ruleID_;
    NerimPortEditing* editing_;
    QWidget* content_ = nullptr;
    QLabel* name_ = nullptr;
    NerimPortStatus* status_ = nullptr;
    NerimPortToggle* toggle_ = nullptr;
    NerimOverviewIconButton* edit_ = nullptr;
    NerimOverviewIconButton* delete_ = nullptr;
    NerimPortAvailability* availability_ = nullptr;
    QLabel* local_ = nullptr;
    NerimOverviewIconButton* copy_ = nullptr;
    NerimOverviewIconButton* open_ = nullptr;
    QLabel* remote_ = nullptr;
    QLabel* startMode_ = nullptr;
    QLabel* statistics_ = nullptr;
    QLabel* error_ = nullptr;
    QTimer ticker_;
    NerimObservers::Subscription subscription_;
};

} // namespace nerim
