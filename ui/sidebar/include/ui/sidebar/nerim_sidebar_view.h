#pragma once
// The window's sidebar column: the header (badge, title, key and settings buttons), the local
// utility rows, the host rows with their context menu and the add button.
// It is a pure view: the root view hands it a value snapshot (`setContent`) and carries out
// every command it reports through `NerimSidebarActions`; the sidebar changes no state itself.
//
// Thread: the GUI thread. The widget context outlives the view.
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <core/hosts/nerim_host_profile.h>
#include <core/hosts/nerim_host_status.h>
#include <core/identity/uuid.h>
#include <ui/host_workspace/nerim_host_workspace_tab_id.h>
#include <ui/shared/nerim_widget_context.h>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace nerim {

class NerimBarButton;
class NerimHostRow;
class NerimUtilityRow;

// What the sidebar has selected: a saved host by its id, or one of the two local utilities.
class NerimSidebarSelection {
public:
    // The case numbers that hashing starts from.
    enum class Kind : std::uint8_t { host = 0, localShell = 1, serial = 2 };

    static NerimSidebarSelection host(const UUID& id) { return {Kind::host, id}; }
    static NerimSidebarSelection localShell() { return {Kind::localShell, UUID()}; }
    static NerimSidebarSelection serial() { return {Kind::serial, UUID()}; }

    Kind kind() const { return kind_; }
    bool isHost() const { return kind_ == Kind::host; }
    // The host's id; the nil UUID for the utilities.
    const UUID& hostID() const { return hostID_; }

    // Same case and, for a host, the same id (the utilities carry the nil UUID).
    friend bool operator==(const NerimSidebarSelection&, const NerimSidebarSelection&) = default;

private:
    NerimSidebarSelection(Kind kind, const UUID& id) : kind_(kind), hostID_(id) {}

    Kind kind_;
    UUID hostID_;
};

// The tab last shown in each host's workspace, in memory only.
class NerimHostNavigationState {
public:
    const std::map<UUID, NerimHostWorkspaceTabID>& selections() const { return selections_; }

    // The remembered tab, or home when the host has none.
    NerimHostWorkspaceTabID tab(const UUID& hostID) const;
    // Adds or replaces the host's entry; never drops another host's.
    void setTab(const UUID& hostID, NerimHostWorkspaceTabID tab);
    // Keeps only the entries of hosts still in `hostIDs`.
    void prune(const std::vector<UUID>& hostIDs);

    friend bool operator==(const NerimHostNavigationState&,
                           const NerimHostNavigationState&) = default;

private:
    std::map<UUID, NerimHostWorkspaceTabID> selections_;
};

// One utility row: texts shown as given, the symbol by name.
struct NerimUtilityRowValue {
    std::string title;
    std::string subtitle;
    std::string systemImage;
    bool selected = false;
    friend bool operator==(const NerimUtilityRowValue&, const NerimUtilityRowValue&) = default;
};

// The local shell and serial rows in `localization`'s language (their Linux texts).
NerimUtilityRowValue nerimLocalShellRowValue(const NerimLocalization& localization, bool selected);
NerimUtilityRowValue nerimSerialRowValue(const NerimLocalization& localization, bool selected);

// The model's facts about one host that its context menu reads.
struct NerimHostMenuState {
    // Connecting with a running connection task.
    bool isConnecting = false;
    bool isReconnecting = false;
    bool isConnected = false;
    // The host has a workspace and its Nerim protocol client can be used.
    bool canUseNerimClient = false;
    friend bool operator==(const NerimHostMenuState&, const NerimHostMenuState&) = default;
};

// One host row: the profile fields it shows, the workspace status (none while the host has no
// workspace), the selected look, and the menu's facts at the time of the snapshot.
struct NerimHostRowValue {
    NerimHostProfile host;
    std::optional<NerimWorkspaceStatus> status;
    bool selected = false;
    NerimHostMenuState menu;
    friend bool operator==(const NerimHostRowValue&, const NerimHostRowValue&) = default;
};

// Everything the sidebar shows, in order.
struct NerimSidebarContent {
    NerimUtilityRowValue localShell;
    NerimUtilityRowValue serial;
    std::vector<NerimHostRowValue> hosts;
    friend bool operator==(const NerimSidebarContent&, const NerimSidebarContent&) = default;
};

// The connection commands of the host context menu; the root view runs the matching
// workspace operation.
enum class NerimHostConnectionCommand {
    cancelConnect,
    cancelReconnect,
    recoverConnection,
    disconnect
};

// What the sidebar reports; the root view carries each out. Any may be empty.
struct NerimSidebarActions {
    // A utility or host row was chosen (click, Enter or Space).
    std::function<void(NerimSidebarSelection)> select;
    std::function<void(const UUID& hostID, NerimHostConnectionCommand)> connectionCommand;
    // "编辑" in the menu.
    std::function<void(const UUID& hostID)> editHost;
    // "删除" in the menu, or the Delete key on a focused host row: the root view asks for
    // confirmation; nothing is deleted by the sidebar.
    std::function<void(const UUID& hostID)> requestDeletion;
    std::function<void()> addHost;
    std::function<void()> showKeyManager;
    std::function<void()> showSettings;
    // Read when a host's menu opens, so the menu follows the model at that moment; when empty
    // (or it returns none) the menu uses the last snapshot's facts.
    std::function<std::optional<NerimHostMenuState>(const UUID& hostID)> menuState;
};

class NerimSidebarView : public QWidget {
public:
    // The column's width limits and default, logical pixels.
    static constexpr int minimumWidth = 230;
    static constexpr int idealWidth = 270;
    static constexpr int maximumWidth = 340;

    NerimSidebarView(NerimWidgetContext context, NerimSidebarActions actions,
                     QWidget* parent = nullptr);
    ~NerimSidebarView() override;
    NerimSidebarView(const NerimSidebarView&) = delete;
    NerimSidebarView& operator=(const NerimSidebarView&) = delete;

    // Updates the rows in place: rows of hosts still listed keep their widgets (and focus),
    // new ones are made, gone ones removed, and the order follows `content.hosts`.
    void setContent(const NerimSidebarContent& content);
    // The column's default width; the height the rows need.
    QSize sizeHint() const override;
    const NerimSidebarContent& content() const { return content_; }

    // The host context menu as it would open now, built into `menu` (also what the row's
    // context-menu gesture shows).
    void buildHostMenu(const UUID& hostID, QMenu& menu);

    // --- Parts, for tests and accessibility ---
    NerimUtilityRow& localShellRow() const { return *localShellRow_; }
    NerimUtilityRow& serialRow() const { return *serialRow_; }
    // The row of a host, or null.
    NerimHostRow* hostRow(const UUID& hostID) const;
    const std::vector<NerimHostRow*>& hostRows() const { return hostRows_; }
    QWidget& addHostButton() const { return *addHostButton_; }
    NerimBarButton& keyButton() const { return *keyButton_; }
    NerimBarButton& settingsButton() const { return *settingsButton_; }
    QWidget& header() const { return *header_; }
    // The host menu the row opened and that is still showing, or null.
    QMenu* openMenu() const { return openMenu_.data(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Up and Down move the focus between the rows and the add button; a row that takes the
    // focus is scrolled into view.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    NerimHostRow* makeHostRow(const UUID& hostID);
    std::vector<QWidget*> focusOrder() const;
    void openHostMenu(const UUID& hostID, QPoint globalPosition);
    std::string text(std::string_view key) const;

    NerimWidgetContext context_;
    NerimSidebarActions actions_;
    NerimSidebarContent content_;

    QWidget* header_ = nullptr;
    NerimBarButton* keyButton_ = nullptr;
    NerimBarButton* settingsButton_ = nullptr;
    NerimUtilityRow* localShellRow_ = nullptr;
    NerimUtilityRow* serialRow_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* hostLayout_ = nullptr;
    QWidget* addHostButton_ = nullptr;
    std::vector<NerimHostRow*> hostRows_;
    QPointer<QMenu> openMenu_;
};

} // namespace nerim

// The case, then for a host its id.
template <>
struct std::hash<nerim::NerimSidebarSelection> {
    std::size_t operator()(const nerim::NerimSidebarSelection& selection) const noexcept;
};
